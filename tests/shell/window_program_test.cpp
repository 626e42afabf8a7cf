// The program with its window, started for real under Xvfb with a private session bus and a real
// panel: closing, the tray, a second start and a start after a crash.
#include <gtest/gtest.h>
#include <signal.h>

#include "shell/window_support.hpp"
#include "support/fake_programs.hpp"

namespace lumavrik::testing {
namespace {

constexpr auto kStart = std::chrono::seconds(60);

bool window_shown() {
  return !visible_lumavrik_windows().empty();
}

unsigned long wait_for_window(const WindowProgram& program, int run) {
  EXPECT_TRUE(eventually(window_shown, kStart)) << program.output(run) << program.log();
  auto windows = visible_lumavrik_windows();
  return windows.empty() ? 0 : windows.front();
}

TEST(WindowProgram, ClosingTheWindowEndsTheProgramWhenCloseToTrayIsOff) {
  REQUIRE_TEST_DISPLAY();
  TrayPanel panel;
  WindowProgram program(R"({"close_to_tray": false})");
  auto child = program.start();
  auto window = wait_for_window(program, 1);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(panel.wait_for_item()) << program.log();
  request_close(window);
  EXPECT_EQ(exit_code_within(child, kStart), 0) << program.output(1);
}

void hide(unsigned long window) {
  request_close(window);
  ASSERT_TRUE(eventually([] { return !window_shown(); }, kStart));
}

TEST(WindowProgram, WithTheTrayClosingHidesAndTheTrayOrASecondStartShowsAgain) {
  REQUIRE_TEST_DISPLAY();
  TrayPanel panel;
  WindowProgram program(R"({"close_to_tray": true})");
  auto child = program.start();
  auto window = wait_for_window(program, 1);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(panel.wait_for_item()) << program.log();
  EXPECT_EQ(panel.item_text("Title"), "Lumavrik");
  EXPECT_EQ(panel.tooltip_title(), "Lumavrik");
  EXPECT_EQ(panel.item_text("IconName"), "lumavrik");
  // A left click activates the item rather than opening its menu.
  EXPECT_FALSE(panel.item_flag("ItemIsMenu"));
  EXPECT_EQ(panel.menu_labels(), (std::vector<std::string>{"Afficher Lumavrik", "Quitter"}));
  EXPECT_EQ(program.log().find("WARN"), std::string::npos) << program.log();

  ASSERT_NO_FATAL_FAILURE(hide(window));
  EXPECT_FALSE(process_is_dead(child.pid()));
  panel.click_icon(1);
  ASSERT_TRUE(eventually(window_shown, kStart)) << "a left click on the icon did not show the window";

  ASSERT_NO_FATAL_FAILURE(hide(visible_lumavrik_windows().front()));
  panel.choose("Afficher Lumavrik");
  ASSERT_TRUE(eventually(window_shown, kStart)) << "the menu's first item did not show the window";

  ASSERT_NO_FATAL_FAILURE(hide(visible_lumavrik_windows().front()));
  auto second = program.start();
  EXPECT_EQ(exit_code_within(second, kStart), 0) << program.output(2);
  ASSERT_TRUE(eventually(window_shown, kStart));
  EXPECT_EQ(visible_lumavrik_windows().size(), 1u);

  // "Quitter" ends the program even while the window is hidden.
  ASSERT_NO_FATAL_FAILURE(hide(visible_lumavrik_windows().front()));
  panel.choose("Quitter");
  EXPECT_EQ(exit_code_within(child, kStart), 0) << program.output(1);
}

TEST(WindowProgram, WithoutATrayAWarningIsLoggedAndClosingEndsTheProgram) {
  REQUIRE_TEST_DISPLAY();
  WindowProgram program(R"({"close_to_tray": true})");
  auto child = program.start();
  auto window = wait_for_window(program, 1);
  ASSERT_NE(window, 0u);
  EXPECT_NE(program.log().find("[WARN] Icône de barre système indisponible : aucun StatusNotifierWatcher"),
            std::string::npos)
      << program.log();
  request_close(window);
  EXPECT_EQ(exit_code_within(child, kStart), 0) << program.output(1);
}

TEST(WindowProgram, ACrashedRunNeverBlocksTheNextStart) {
  REQUIRE_TEST_DISPLAY();
  WindowProgram program;
  auto crashed = program.start();
  ASSERT_NE(wait_for_window(program, 1), 0u);
  ASSERT_TRUE(std::filesystem::exists(program.runtime_dir() / "com.caldrenvoss.lumavrik.sock"));
  ::kill(crashed.pid(), SIGKILL);
  exit_code_within(crashed, kStart);
  ASSERT_TRUE(eventually([] { return !window_shown(); }, kStart));

  auto next = program.start();
  auto window = wait_for_window(program, 2);
  ASSERT_NE(window, 0u);
  request_close(window);
  EXPECT_EQ(exit_code_within(next, kStart), 0) << program.output(2);
}

}  // namespace
}  // namespace lumavrik::testing
