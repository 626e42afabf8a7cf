// An event sink that keeps every event it is given, with waits for events sent from other threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_sink.hpp"

namespace lumavrik::testing {

class RecordingSink final : public EventSink {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
    std::chrono::steady_clock::time_point at;
  };

  // Runs on the emitting thread before the event is stored.
  std::function<void(std::string_view, const nlohmann::json&)> on_emit;

  void emit(std::string_view event, const nlohmann::json& payload) override {
    if (on_emit) on_emit(event, payload);
    std::lock_guard guard(lock_);
    events_.push_back({std::string(event), payload, std::chrono::steady_clock::now()});
    changed_.notify_all();
  }

  std::vector<Event> events() const {
    std::lock_guard guard(lock_);
    return events_;
  }

  std::vector<Event> named(std::string_view name) const {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }

  // The payload of the first event of that name, waiting up to `limit` for it.
  std::optional<nlohmann::json> wait_for(std::string_view name,
                                         std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    std::unique_lock guard(lock_);
    std::optional<nlohmann::json> found;
    changed_.wait_for(guard, limit, [&] {
      for (const auto& e : events_) {
        if (e.name == name) {
          found = e.payload;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Waits until at least `count` events of that name came, or the time is up.
  bool wait_for(std::string_view name, std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] {
      std::size_t n = 0;
      for (auto& e : events_) n += e.name == name;
      return n >= count;
    });
  }

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace lumavrik::testing
