// The program with its window: the core program, the main window over its page, the tray, and
// the setup step that joins them.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/result.hpp"
#include "shell/program.hpp"
#include "shell/window_host.hpp"
#include "shell/window_icon.hpp"
#include "shell/window_main.hpp"
#include "shell/window_tray.hpp"

namespace lumavrik::shell {

struct WindowAppOptions {
  std::filesystem::path data_dir;
  Result<std::filesystem::path> executable;
  // Ends the window loop (the window closed for good, or "Quitter").
  std::function<void()> quit;
  // Ends the window loop so that the program starts again.
  std::function<void()> restart;
  std::function<void(const std::string&)> on_command;
  std::span<const unsigned char> icon = window_icon_png();
};

class WindowApp {
 public:
  explicit WindowApp(WindowAppOptions options);
  WindowApp(const WindowApp&) = delete;
  WindowApp& operator=(const WindowApp&) = delete;
  ~WindowApp();

  // Starts the program and its bridge, creates the main window, then runs the setup step (icon,
  // tray, folder watcher) and shows the window. An error ends start-up.
  Status start();

  void show_main_window();
  // Quitting: the window and the tray go at once, then the program quits (Program::quit).
  [[nodiscard]] bool quit(std::chrono::steady_clock::time_point deadline);
  bool tray_present() const { return tray_present_; }
  Program& program() { return *program_; }
  MainWindow& window() { return *window_; }

 private:
  Status setup_app();
  void on_tray_menu_event(std::string_view item);

  WindowAppOptions options_;
  WindowHost host_;
  std::unique_ptr<Program> program_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<Tray> tray_;
  bool tray_present_ = false;
};

}  // namespace lumavrik::shell
