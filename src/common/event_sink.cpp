// The sink used when no page is attached.
#include "common/event_sink.hpp"

namespace lumavrik {
namespace {

class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
};

}  // namespace

EventSink& null_event_sink() {
  static NullEventSink sink;
  return sink;
}

}  // namespace lumavrik
