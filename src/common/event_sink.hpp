// How the core reports progress and state changes to the page: one event name, one JSON payload.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace lumavrik {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivered to every connected page in the order emitted; never blocks on a slow page.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
};

// A sink that drops everything, for callers with no page attached.
EventSink& null_event_sink();

}  // namespace lumavrik
