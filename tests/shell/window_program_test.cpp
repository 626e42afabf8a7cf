// The program with its window, started for real under Xvfb with a private session bus and a real
// panel: closing, the tray, a second start, a start after a crash, quitting while a request hangs,
// and a start on a data folder another program holds.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <boost/asio.hpp>
#include <future>
#include <thread>

#include "shell/window_support.hpp"
#include "support/fake_programs.hpp"

namespace lumavrik::testing {
namespace {

constexpr auto kStart = std::chrono::seconds(60);

bool window_shown() {
  return !visible_lumavrik_windows().empty();
}

// The window of the look that found it: a second look may miss a window a moment later.
unsigned long wait_for_window(const WindowProgram& program, int run) {
  std::vector<unsigned long> windows;
  EXPECT_TRUE(eventually(
      [&] {
        windows = visible_lumavrik_windows();
        return !windows.empty();
      },
      kStart))
      << program.output(run) << program.log();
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
  // As for its menu, a host only just told of the item may not have drawn its icon yet: click again.
  bool shown = false;
  for (auto until = std::chrono::steady_clock::now() + kStart;
       !shown && std::chrono::steady_clock::now() < until;) {
    ASSERT_NO_FATAL_FAILURE(panel.click_icon(1));
    shown = eventually(window_shown, std::chrono::seconds(3));
  }
  ASSERT_TRUE(shown) << "a left click on the icon did not show the window";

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

// A service that takes connections and never answers them.
class SilentService {
 public:
  SilentService() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] {
      std::vector<boost::asio::ip::tcp::socket> held;
      for (;;) {
        boost::system::error_code ec;
        auto socket = acceptor_.accept(ec);
        if (ec || closing_) return;
        held.push_back(std::move(socket));
        ++accepted_;
      }
    });
  }
  ~SilentService() {
    closing_ = true;
    boost::system::error_code ec;
    // Wakes the accept with a connection of our own.
    boost::asio::ip::tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::string origin() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }
  int accepted() const { return accepted_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> closing_ = false;
  std::atomic<int> accepted_ = 0;
  std::thread thread_;
};

TEST(WindowProgram, ClosingOrQuitterWhileARequestHangsEndsTheProgramAtOnce) {
  REQUIRE_TEST_DISPLAY();
  for (bool by_tray : {false, true}) {
    SCOPED_TRACE(by_tray ? "Quitter" : "closing the window");
    TrayPanel panel;
    SilentService feed;
    WindowProgram program(by_tray ? R"({"close_to_tray": true})" : R"({"close_to_tray": false})");
    // The page checks for an update as it starts: that request hangs.
    auto child = program.start({{"LUMAVRIK_UPDATE_FEED", feed.origin()}});
    auto window = wait_for_window(program, 1);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(panel.wait_for_item()) << program.log();
    ASSERT_TRUE(eventually([&] { return feed.accepted() > 0; }, kStart)) << program.log();

    // What is measured is the program's quitting: the host's own menu is tried in the tray test.
    auto asked = std::chrono::steady_clock::now();
    if (by_tray)
      panel.send_menu_click("Quitter");
    else
      request_close(window);
    EXPECT_EQ(exit_code_within(child, kStart), 0) << program.output(1);
    // The request alone would hold the program 30 s. Its own quitting takes a fraction of a second,
    // but a sanitized window process then needs seconds to tear itself down on a loaded machine
    // (the headless end-to-end test holds the 3 s).
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(15));
    EXPECT_EQ(program.log().find("WARN"), std::string::npos) << program.log();
  }
}

TEST(WindowProgram, AStartOnADataFolderAnotherProgramHoldsSaysSoInABoxAndEnds) {
  REQUIRE_TEST_DISPLAY();
  WindowProgram program;
  // Another program on the same home, which the runtime folder's socket cannot tell.
  auto other = program.start({}, {"--headless"});
  ASSERT_TRUE(
      eventually([&] { return program.output(1).starts_with("Lumavrik: http://127.0.0.1:"); }, kStart))
      << program.output(1);

  auto refused = program.start();
  auto box = wait_for_window(program, 2);
  ASSERT_NE(box, 0u);
  EXPECT_NE(program.output(2).find("Lumavrik est déjà lancé sur ce dossier de données"), std::string::npos)
      << program.output(2);
  request_close(box);
  EXPECT_EQ(exit_code_within(refused, kStart), 1) << program.output(2);

  ::kill(other.pid(), SIGTERM);
  EXPECT_EQ(exit_code_within(other, kStart), 0) << program.output(1);
}

}  // namespace
}  // namespace lumavrik::testing
