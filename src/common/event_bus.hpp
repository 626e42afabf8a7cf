// The one event bus: every subscriber (each connected page) receives every event in emission order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "common/event_sink.hpp"

namespace lumavrik {

class EventBus final : public EventSink {
 public:
  using Listener = std::function<void(const std::string& event, const nlohmann::json& payload)>;
  using Subscription = std::uint64_t;

  // Listeners run on the emitting thread, under the bus lock, so each sees events in one global
  // order; they must only queue the event (never block or emit).
  Subscription subscribe(Listener listener);
  void unsubscribe(Subscription id);
  void emit(std::string_view event, const nlohmann::json& payload) override;

 private:
  std::mutex lock_;
  std::map<Subscription, Listener> listeners_;
  Subscription next_ = 1;
};

}  // namespace lumavrik
