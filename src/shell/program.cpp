// Start-up in order: dialogs, shared states, the command handler, the bridge with the carried page,
// the setup step; then the headless run.
#include "shell/program.hpp"

#include <fmt/format.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <string_view>

#include "engines/sessions.hpp"
#include "library/watcher.hpp"
#include "settings/app_data.hpp"
#include "settings/settings_file.hpp"
#include "shell/command_bindings.hpp"
#include "shell/dispatcher.hpp"

namespace lumavrik::shell {
namespace {

// Registers the shared states, in this order: Sessions (empty), WatcherState (no watcher).
void register_shared_states(Application& app) {
  app.manage(std::make_shared<engines::Sessions>());
  app.manage(std::make_shared<library::WatcherState>());
}

// The setup step: loads the settings (which also moves plain-text credentials to the store) and,
// when they load, starts the folder watcher; a settings error is dropped without a message.
// Watching walks every library folder, which takes a while on a large library: it runs on the
// blocking pool, so the page is served without waiting for it.
Status setup_app(Application& app) {
  auto loaded = settings::load_settings();
  if (!loaded) return {};
  auto& watcher = app.state<library::WatcherState>();
  app.runtime().spawn_blocking([events = watcher_event_sink(app), &watcher, settings = std::move(*loaded),
                                generation = watcher.generation()] {
    library::restart_watcher_unless_replaced(events, watcher, settings, generation);
  });
  return {};
}

}  // namespace

StartOptions parse_arguments(int argc, char** argv) {
  StartOptions options;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--headless") options.headless = true;
  return options;
}

Program::Program(std::filesystem::path data_dir, HeadlessDialogs::QueueFile dialog_queue)
    : data_dir_(std::move(data_dir)),
      dialogs_(std::move(dialog_queue)),
      shell_services_(dialogs_),
      app_(events_, runtime_, dialogs_) {}

Program::~Program() {
  // The bridge goes first, so no reply or event reaches a page once the rest is torn down; the
  // runtime's queued jobs refer to the application and the bodies, so it stops before them.
  if (bridge_) bridge_->stop();
  runtime_.shutdown();
  // The watcher's thread emits on the bus: let it end before the bus goes.
  auto& watcher = app_.state<library::WatcherState>();
  library::watch_folders(watcher_event_sink(app_), watcher, {});
  watcher.wait_for_running_loops(0, std::chrono::seconds(5));
}

Status Program::start() {
  register_shared_states(app_);
  register_all_commands(bodies_);
  commands_ = std::make_unique<CommandDispatcher>(app_, bodies_);
  auto bridge = BridgeServer::start(
      {.data_dir = data_dir_, .commands = *commands_, .shell = shell_services_, .events = events_});
  if (!bridge) return fail(bridge.error());
  bridge_ = std::move(*bridge);
  return setup_app(app_);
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

  Program program(*data_dir, HeadlessDialogs::queue_from_environment());
  if (auto started = program.start(); !started) {
    fmt::print(stderr, "Lumavrik : {}\n", started.error());
    return 1;
  }

  boost::asio::io_context loop(1);
  boost::asio::signal_set signals(loop, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) { loop.stop(); });
  // The one line on stdout: whoever started the program reads the address from it.
  fmt::print("Lumavrik: {}\n", program.bridge().page_address());
  std::fflush(stdout);
  loop.run();
  return 0;
}

}  // namespace lumavrik::shell
