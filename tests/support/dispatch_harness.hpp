// A runtime, an application and the real dispatcher for tests of commands, with no dialog ever
// shown.
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "common/event_sink.hpp"
#include "shell/dispatcher.hpp"
#include "support/gate.hpp"

namespace lumavrik::testing {

// The sink that drops everything, as an application holds its sink; it lives as long as the program.
inline std::shared_ptr<EventSink> shared_null_event_sink() {
  return std::shared_ptr<EventSink>(std::shared_ptr<void>(), &null_event_sink());
}

class NoDialogs final : public Dialogs {
 public:
  Result<std::optional<std::string>> show(const DialogOptions&) override { return std::nullopt; }
};

// The dispatcher runs over the bodies the test registers.
struct DispatchHarness {
  TaskRuntime runtime;
  NoDialogs dialogs;
  shell::Application app{shared_null_event_sink(), runtime, dialogs};
  shell::CommandBodies bodies;
  shell::CommandDispatcher dispatcher{app, bodies};

  // Bodies reference the test's locals: stop every thread before they go.
  ~DispatchHarness() { runtime.shutdown(); }

  std::future<shell::CommandReply> send(std::string name, shell::CommandPayload payload,
                                        shell::StillWanted wanted = {}) {
    auto promise = std::make_shared<std::promise<shell::CommandReply>>();
    auto future = promise->get_future();
    dispatcher.dispatch(
        std::move(name), std::move(payload),
        [promise](shell::CommandReply reply) { promise->set_value(std::move(reply)); }, std::move(wanted));
    return future;
  }

  shell::CommandReply call(std::string name, shell::CommandPayload payload) {
    auto future = send(std::move(name), std::move(payload));
    if (future.wait_for(kPatience) != std::future_status::ready) return {false, "no reply"};
    return future.get();
  }
};

}  // namespace lumavrik::testing
