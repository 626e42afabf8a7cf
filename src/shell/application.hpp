// The running program: its shared pieces built in start-up order, and the headless run that
// serves the page until SIGINT or SIGTERM.
#pragma once

#include <filesystem>
#include <memory>

#include "common/event_bus.hpp"
#include "common/result.hpp"
#include "shell/app_config.hpp"
#include "shell/bridge_server.hpp"
#include "shell/command_request.hpp"
#include "shell/headless_dialogs.hpp"
#include "shell/shell_services.hpp"

namespace lumavrik::shell {

struct StartOptions {
  bool headless = false;
};

StartOptions parse_arguments(int argc, char** argv);

class Application {
 public:
  Application(std::filesystem::path data_dir, HeadlessDialogs::QueueFile dialog_queue);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  ~Application();

  // Registers the shared states, installs the command handler, starts the bridge and runs the
  // setup step, in this order. An error ends start-up.
  Status start();

  const AppConfig& config() const { return app_config(); }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  EventBus& events() { return events_; }
  Dialogs& dialogs() { return dialogs_; }
  // Once started.
  BridgeServer& bridge() { return *bridge_; }

  // Shared states (Sessions, then WatcherState) are members here, registered by
  // register_shared_states() in application.cpp.

 private:
  std::filesystem::path data_dir_;
  EventBus events_;
  HeadlessDialogs dialogs_;
  HeadlessShellServices shell_services_;
  std::unique_ptr<CommandHandler> commands_;
  std::unique_ptr<BridgeServer> bridge_;
};

// The entry point: builds the application, prints "Lumavrik: http://127.0.0.1:PORT/#TOKEN" on
// stdout and serves until SIGINT or SIGTERM. Returns the exit code.
int run(int argc, char** argv);

}  // namespace lumavrik::shell
