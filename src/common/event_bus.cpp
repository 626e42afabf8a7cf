// Delivery under one lock gives every page the same order of events.
#include "common/event_bus.hpp"

namespace lumavrik {

EventBus::Subscription EventBus::subscribe(Listener listener) {
  std::lock_guard guard(lock_);
  auto id = next_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void EventBus::unsubscribe(Subscription id) {
  std::lock_guard guard(lock_);
  listeners_.erase(id);
}

void EventBus::emit(std::string_view event, const nlohmann::json& payload) {
  std::string name(event);
  std::lock_guard guard(lock_);
  for (auto& [id, listener] : listeners_) listener(name, payload);
}

}  // namespace lumavrik
