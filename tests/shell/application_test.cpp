/*
 * Tests Application's typed shared states and event sink. A state is registered once per type by
 * manage and found by its type through state or shared_state. Both the state and the events can be
 * kept past the Application's life by whoever holds their shared pointers.
 */
#include "shell/application.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "support/dispatch_harness.hpp"
#include "support/recording_sink.hpp"

namespace lumavrik::shell {
namespace {

using testing::NoDialogs;

struct RunningGames {
  int count = 0;
};

TEST(Application, SharedStatesAreOneInstanceRegisteredOnce) {
  TaskRuntime runtime;
  NoDialogs dialogs;
  Application app(testing::shared_null_event_sink(), runtime, dialogs);
  // Asking for a type that was never managed throws logic_error rather than creating an instance.
  EXPECT_THROW(app.state<RunningGames>(), std::logic_error);

  app.manage(std::make_shared<RunningGames>());
  app.state<RunningGames>().count = 3;
  EXPECT_EQ(app.state<RunningGames>().count, 3);
  // A second manage of the same type throws and leaves the first instance, with its count of 3, in
  // place.
  EXPECT_THROW(app.manage(std::make_shared<RunningGames>()), std::logic_error);
  EXPECT_EQ(app.state<RunningGames>().count, 3);
}

// A game's supervision thread keeps what it uses after the application went.
TEST(Application, ASharedStateAndTheEventsOutliveTheApplicationForWhoeverHoldsThem) {
  TaskRuntime runtime;
  NoDialogs dialogs;
  auto sink = std::make_shared<testing::RecordingSink>();
  std::shared_ptr<RunningGames> games;
  std::shared_ptr<EventSink> events;
  {
    Application app(sink, runtime, dialogs);
    EXPECT_THROW(app.shared_state<RunningGames>(), std::logic_error);
    app.manage(std::make_shared<RunningGames>());
    games = app.shared_state<RunningGames>();
    EXPECT_EQ(games.get(), &app.state<RunningGames>());
    events = app.shared_events();
  }
  // The Application is gone and the test drops its own sink pointer, so from here on only events
  // keeps the recording sink alive.
  sink.reset();
  games->count = 4;
  events->emit("game-exited", nlohmann::json::object());
  // The cast holds because events was handed out from the RecordingSink that the Application was
  // built with.
  EXPECT_EQ(static_cast<testing::RecordingSink&>(*events).events().size(), 1u);
}

}  // namespace
}  // namespace lumavrik::shell
