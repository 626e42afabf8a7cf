// The running program: its shared pieces built in start-up order, and the headless run that
// serves the page until SIGINT or SIGTERM.
#pragma once

#include <filesystem>
#include <memory>

#include "common/event_bus.hpp"
#include "common/result.hpp"
#include "common/task_runtime.hpp"
#include "shell/app_config.hpp"
#include "shell/application.hpp"
#include "shell/bridge_server.hpp"
#include "shell/command_bodies.hpp"
#include "shell/command_request.hpp"
#include "shell/headless_dialogs.hpp"
#include "shell/shell_services.hpp"

namespace lumavrik::shell {

struct StartOptions {
  bool headless = false;
};

StartOptions parse_arguments(int argc, char** argv);

class Program {
 public:
  Program(std::filesystem::path data_dir, HeadlessDialogs::QueueFile dialog_queue);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program();

  // Registers the shared states, installs the command dispatcher, starts the bridge and runs the
  // setup step, in this order. An error ends start-up.
  Status start();

  const AppConfig& config() const { return app_config(); }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  EventBus& events() { return events_; }
  Application& app() { return app_; }
  // Once started.
  BridgeServer& bridge() { return *bridge_; }

 private:
  std::filesystem::path data_dir_;
  EventBus events_;
  HeadlessDialogs dialogs_;
  HeadlessShellServices shell_services_;
  TaskRuntime runtime_;
  Application app_;
  CommandBodies bodies_;
  std::unique_ptr<CommandHandler> commands_;
  std::unique_ptr<BridgeServer> bridge_;
};

// The entry point: builds the program, prints "Lumavrik: http://127.0.0.1:PORT/#TOKEN" on
// stdout and serves until SIGINT or SIGTERM. Returns the exit code.
int run(int argc, char** argv);

}  // namespace lumavrik::shell
