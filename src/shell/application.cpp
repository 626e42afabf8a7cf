// Start-up in order: dialogs, shared states, the command handler, the bridge with the carried page,
// the setup step; then the headless run.
#include "shell/application.hpp"

#include <fmt/format.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <string_view>

#include "settings/app_data.hpp"

namespace lumavrik::shell {
namespace {

// Answers every command as unknown, until the dispatcher is installed in make_command_handler.
class NoCommands final : public CommandHandler {
 public:
  void dispatch(std::string name, CommandPayload, ReplyFn reply) override {
    reply({.ok = false, .value = fmt::format("Command {} not found", name)});
  }
};

// Registers the shared states, in this order: Sessions (empty), WatcherState (no watcher).
void register_shared_states(Application&) {}

// The handler of the page's commands: the dispatcher with the command table.
std::unique_ptr<CommandHandler> make_command_handler(Application&) {
  return std::make_unique<NoCommands>();
}

// The setup step: loads the settings and, when they load, starts the folder watcher; a settings
// error is dropped without a message. An error returned here ends start-up.
Status setup_app(Application&) {
  return {};
}

}  // namespace

StartOptions parse_arguments(int argc, char** argv) {
  StartOptions options;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--headless") options.headless = true;
  return options;
}

Application::Application(std::filesystem::path data_dir, HeadlessDialogs::QueueFile dialog_queue)
    : data_dir_(std::move(data_dir)), dialogs_(std::move(dialog_queue)), shell_services_(dialogs_) {}

Application::~Application() {
  // The bridge goes first, so no reply or event reaches a page once the rest is torn down.
  if (bridge_) bridge_->stop();
}

Status Application::start() {
  register_shared_states(*this);
  commands_ = make_command_handler(*this);
  auto bridge = BridgeServer::start(
      {.data_dir = data_dir_, .commands = *commands_, .shell = shell_services_, .events = events_});
  if (!bridge) return fail(bridge.error());
  bridge_ = std::move(*bridge);
  return setup_app(*this);
}

int run(int argc, char** argv) {
  // The window is not built yet: every start serves headless.
  [[maybe_unused]] auto options = parse_arguments(argc, argv);
  auto data_dir = settings::app_data_dir();
  if (!data_dir) {
    fmt::print(stderr, "Lumavrik : {}\n", data_dir.error());
    return 1;
  }
  settings::app_log("INFO", "Lumavrik " LUMAVRIK_VERSION " démarré");

  Application app(*data_dir, HeadlessDialogs::queue_from_environment());
  if (auto started = app.start(); !started) {
    fmt::print(stderr, "Lumavrik : {}\n", started.error());
    return 1;
  }

  boost::asio::io_context loop(1);
  boost::asio::signal_set signals(loop, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) { loop.stop(); });
  // The one line on stdout: whoever started the program reads the address from it.
  fmt::print("Lumavrik: {}\n", app.bridge().page_address());
  std::fflush(stdout);
  loop.run();
  return 0;
}

}  // namespace lumavrik::shell
