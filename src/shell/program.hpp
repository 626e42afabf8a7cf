// The running program: its shared pieces built in start-up order, the headless run that serves
// the page until SIGINT or SIGTERM, and the entry point.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/dialogs.hpp"
#include "common/event_bus.hpp"
#include "common/result.hpp"
#include "common/task_runtime.hpp"
#include "shell/app_config.hpp"
#include "shell/application.hpp"
#include "shell/bridge_server.hpp"
#include "shell/command_bodies.hpp"
#include "shell/command_request.hpp"
#include "shell/shell_services.hpp"
#include "shell/updater.hpp"

namespace lumavrik::shell {

struct StartOptions {
  bool headless = false;
  // --write-window-module PATH: write the carried window module there and print its build-id, so
  // that a core file or a profile of a run can be read with the module's symbols. Empty when the
  // path is missing.
  std::optional<std::filesystem::path> window_module_file;
};

// Quitting ends the program within this time whatever its commands were doing; the tools they
// started get kToolGrace to end on SIGTERM before they are killed.
inline constexpr std::chrono::milliseconds kQuitLimit{2500};
inline constexpr std::chrono::milliseconds kToolGrace{1000};

StartOptions parse_arguments(int argc, char** argv);

struct ProgramOptions {
  std::filesystem::path data_dir;
  ShellHost& host;
  // The dialogs commands wait for (the settings' path picker).
  Dialogs& dialogs;
  // The executable the updater replaces; an error leaves the updater refusing.
  Result<std::filesystem::path> executable;
  // Asks the run to end and start the executable again ("app.restart").
  std::function<void()> restart;
  // Told each command's name as it arrives from a page, before it is dispatched.
  std::function<void(const std::string&)> on_command;
};

class Program {
 public:
  explicit Program(ProgramOptions options);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program();

  // Registers the shared states, installs the command dispatcher and starts the bridge, in this
  // order. An error ends start-up. The setup step is the caller's (it differs with a window).
  Status start();

  // Removes, on the blocking pool, what installs and self-updates that were killed or quit left: the
  // staging folders and partial downloads of the engine folders and a partial update beside the
  // program. Called once the page is served, so start-up never waits for it; an install or update
  // under way keeps its own files.
  void remove_leftovers_later();

  // Quitting: the bridge stops, every transfer is aborted, the tools that commands started are
  // ended (SIGTERM to their groups, SIGKILL after kToolGrace), and the running jobs are waited for
  // until `deadline`. False when one still runs then: the caller ends the process at once (see
  // end_now). Games and emulators the user started keep running. Only the program's own run calls
  // this: the aborts hold for the whole process.
  [[nodiscard]] bool quit(std::chrono::steady_clock::time_point deadline);

  const AppConfig& config() const { return app_config(); }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  EventBus& events() { return *events_; }
  Application& app() { return app_; }
  // Once started.
  BridgeServer& bridge() { return *bridge_; }

 private:
  std::filesystem::path data_dir_;
  std::function<void(const std::string&)> on_command_;
  // Shared with the supervision of running games, which may end after the program.
  std::shared_ptr<EventBus> events_ = std::make_shared<EventBus>();
  TaskRuntime runtime_;
  Application app_;
  Updater updater_;
  ProgramShellServices shell_services_;
  CommandBodies bodies_;
  std::unique_ptr<CommandHandler> commands_;
  std::unique_ptr<BridgeServer> bridge_;
};

// The folder watcher part of the setup step: loads the settings (which also moves plain-text
// credentials to the store) and, when they load, starts the watcher; a settings error is dropped
// without a message.
void start_folder_watcher(Application& app);

// Set by a restart request; the run that sees it starts the executable again once torn down.
struct RestartRequest {
  std::atomic<bool> requested = false;
};

// Runs `executable` again with the arguments of this start. Answers only when that fails.
Status restart_program(const Result<std::filesystem::path>& executable, int argc, char** argv);

// Ends the process now, jobs still running (after a quit that answered false): starts the
// executable again when a restart was asked for, else exits with code 0.
[[noreturn]] void end_now(bool restart, const Result<std::filesystem::path>& executable, int argc,
                          char** argv);

// The headless run: prints "Lumavrik: http://127.0.0.1:PORT/#TOKEN" on stdout and serves until
// SIGINT or SIGTERM (or a restart). Returns the exit code.
int run_headless(int argc, char** argv);

// The entry point: a window, or headless with --headless. Returns the exit code.
int run(int argc, char** argv);

}  // namespace lumavrik::shell
