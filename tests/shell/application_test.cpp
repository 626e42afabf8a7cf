#include "shell/application.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "support/dispatch_harness.hpp"

namespace lumavrik::shell {
namespace {

using testing::NoDialogs;

struct RunningGames {
  int count = 0;
};

TEST(Application, SharedStatesAreOneInstanceRegisteredOnce) {
  TaskRuntime runtime;
  NoDialogs dialogs;
  Application app(null_event_sink(), runtime, dialogs);
  EXPECT_THROW(app.state<RunningGames>(), std::logic_error);

  app.manage(std::make_shared<RunningGames>());
  app.state<RunningGames>().count = 3;
  EXPECT_EQ(app.state<RunningGames>().count, 3);
  EXPECT_THROW(app.manage(std::make_shared<RunningGames>()), std::logic_error);
  EXPECT_EQ(app.state<RunningGames>().count, 3);
}

}  // namespace
}  // namespace lumavrik::shell
