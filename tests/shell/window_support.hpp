// Fixtures of the window tests: an Xvfb server of their own, a panel with a tray on the session
// bus, and the real program started in a private home.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::testing {

// The display every window test uses; nothing when Xvfb could not start (then they skip).
const std::optional<std::string>& test_display();

#define REQUIRE_TEST_DISPLAY()                                                                 \
  do {                                                                                         \
    if (!::lumavrik::testing::test_display())                                                  \
      GTEST_SKIP() << "Xvfb could not start here: " << ::lumavrik::testing::display_failure(); \
  } while (false)

std::string display_failure();

// Where screenshots are kept (LUMAVRIK_WINDOW_ARTEFACTS, else the temporary folder).
std::filesystem::path artefact_folder();

// Visible top-level windows titled "Lumavrik" (xdotool).
std::vector<unsigned long> visible_lumavrik_windows();
// Asks the window to close as a window manager does (WM_DELETE_WINDOW).
void request_close(unsigned long window);

// A panel with a tray, from Debian: status-notifier-watcher (the StatusNotifierWatcher) and
// gtk-sni-tray-standalone (a tray host: a bar on the test display that shows each item, sends
// Activate on a left click and opens the item's menu on a right click).
class TrayPanel {
 public:
  TrayPanel();
  ~TrayPanel();
  TrayPanel(const TrayPanel&) = delete;
  TrayPanel& operator=(const TrayPanel&) = delete;

  // Waits for an item to register with the watcher; false after the test's patience.
  bool wait_for_item();
  // A property of the registered item (org.kde.StatusNotifierItem).
  std::string item_text(const char* name);
  bool item_flag(const char* name);
  // The title of the item's tooltip.
  std::string tooltip_title();
  // The labels of the item's menu, in order.
  std::vector<std::string> menu_labels();
  // Sends the item's menu the click on this label, as a host does once its menu is open.
  void send_menu_click(const std::string& label);
  // Clicks the icon in the host's bar with this mouse button, as a user does.
  void click_icon(int button);
  // Chooses the menu item with this label: a right click on the icon opens the host's menu, then
  // the keyboard picks the item.
  void choose(const std::string& label);

 private:
  std::vector<std::pair<int, std::string>> menu_items();

  std::optional<platform::Child> watcher_;
  std::optional<platform::Child> host_;
  std::filesystem::path log_;
  std::string item_name_;
  std::string item_path_;
};

// The real program (LUMAVRIK_BINARY) with a window, in a private home and runtime folder.
class WindowProgram {
 public:
  explicit WindowProgram(const std::string& settings_json = "{}");
  ~WindowProgram();

  // Starts one more run in the same home (a second start, or a start after a crash); `extra` is
  // added to its environment last. With --headless among `args` it serves the page without a window.
  platform::Child start(const platform::Environment& extra = {}, const std::vector<std::string>& args = {});
  std::string log() const { return read_file(home_.data_dir() / "lumavrik.log"); }
  std::string output(int run) const { return read_file(root_ / ("run-" + std::to_string(run) + ".log")); }
  const std::filesystem::path& runtime_dir() const { return runtime_; }

 private:
  TempHome home_;
  TempFolder root_;
  std::filesystem::path runtime_;
  // The runs' PATH: empty.
  std::filesystem::path programs_;
  int runs_ = 0;
  // A pidfd per run, to end those still there when the test ends.
  std::vector<int> runs_alive_;
};

// The child's exit code once it has ended within `limit`; nothing when it still runs.
std::optional<int> exit_code_within(platform::Child& child, std::chrono::milliseconds limit);

}  // namespace lumavrik::testing
