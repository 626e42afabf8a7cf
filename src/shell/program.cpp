// Start-up in order: shared states, the command handler, the bridge with the carried page; then
// the headless run.
#include "shell/program.hpp"

#include <fmt/format.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engines/install_commands.hpp"
#include "engines/sessions.hpp"
#include "library/database.hpp"
#include "library/watcher.hpp"
#include "platform/executable.hpp"
#include "platform/process.hpp"
#include "platform/single_instance.hpp"
#include "settings/app_data.hpp"
#include "settings/http_client.hpp"
#include "settings/settings_file.hpp"
#include "shell/command_bindings.hpp"
#include "shell/dispatcher.hpp"
#include "shell/headless_dialogs.hpp"

namespace lumavrik::shell {
namespace {

// Registers the shared states, in this order: Sessions (empty), WatcherState (no watcher).
void register_shared_states(Application& app) {
  app.manage(std::make_shared<engines::Sessions>());
  app.manage(std::make_shared<library::WatcherState>());
}

// Lets an observer see each command's name before the dispatcher takes it.
class ObservedCommands final : public CommandHandler {
 public:
  ObservedCommands(std::unique_ptr<CommandHandler> inner, std::function<void(const std::string&)> observer)
      : inner_(std::move(inner)), observer_(std::move(observer)) {}
  void dispatch(std::string name, CommandPayload args, ReplyFn reply, StillWanted wanted) override {
    observer_(name);
    inner_->dispatch(std::move(name), std::move(args), std::move(reply), std::move(wanted));
  }
  // Without it every counted list would count as large and wait for a place.
  void count_reply(std::string name, CommandPayload args, std::uint64_t most, CountFn done) override {
    inner_->count_reply(std::move(name), std::move(args), most, std::move(done));
  }

 private:
  std::unique_ptr<CommandHandler> inner_;
  std::function<void(const std::string&)> observer_;
};

Result<UpdaterOptions> updater_options_for(const Result<std::filesystem::path>& executable) {
  if (!executable) return fail("Mise à jour impossible : " + executable.error());
  return updater_options(*executable);
}

}  // namespace

StartOptions parse_arguments(int argc, char** argv) {
  StartOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument(argv[i]);
    if (argument == "--headless") options.headless = true;
    if (argument == "--write-window-module")
      options.window_module_file = i + 1 < argc ? std::filesystem::path(argv[++i]) : std::filesystem::path();
  }
  return options;
}

Program::Program(ProgramOptions options)
    : data_dir_(std::move(options.data_dir)),
      on_command_(std::move(options.on_command)),
      app_(events_, runtime_, options.dialogs),
      updater_(updater_options_for(options.executable)),
      shell_services_({.host = options.host,
                       .updater = updater_,
                       .runtime = runtime_,
                       .events = *events_,
                       .restart = std::move(options.restart)}) {}

Program::~Program() {
  // The bridge goes first, so no reply or event reaches a page once the rest is torn down; the
  // runtime's queued jobs refer to the application and the bodies, so it stops before them.
  if (bridge_) bridge_->stop();
  library::set_checkpoint_runner(nullptr);
  runtime_.shutdown();
  // No command runs any more: the library's log goes into its file, and the next start reads none.
  if (auto library = library::library_path(); library) library::empty_library_log(*library);
  // The watcher's thread emits on the bus: let it end before the bus goes.
  auto& watcher = app_.state<library::WatcherState>();
  library::watch_folders(watcher_event_sink(app_), watcher, {});
  watcher.wait_for_running_loops(0, std::chrono::seconds(5));
}

Status Program::start() {
  // A long write-ahead log is copied into the library file on the blocking pool: the page's writes
  // on the main executor never wait for the disk.
  library::set_checkpoint_runner([&runtime = runtime_](Job job) { runtime.spawn_blocking(std::move(job)); });
  register_shared_states(app_);
  register_all_commands(bodies_);
  commands_ = std::make_unique<CommandDispatcher>(app_, bodies_);
  if (on_command_) commands_ = std::make_unique<ObservedCommands>(std::move(commands_), on_command_);
  auto bridge = BridgeServer::start(
      {.data_dir = data_dir_, .commands = *commands_, .shell = shell_services_, .events = *events_});
  if (!bridge) return fail(bridge.error());
  bridge_ = std::move(*bridge);
  return {};
}

void Program::remove_leftovers_later() {
  runtime_.spawn_blocking([this] {
    // What cannot go now is tried again at the next start and by the next job of its kind.
    (void)engines::remove_engine_leftovers(data_dir_);
    (void)updater_.remove_leftovers();
  });
}

bool Program::quit(std::chrono::steady_clock::time_point deadline) {
  if (bridge_) bridge_->stop();
  // Transfers notice within about a second; the tools get their grace meanwhile.
  settings::abort_all_transfers();
  platform::end_program_children(kToolGrace);
  return runtime_.shutdown_until(deadline);
}

// Watching walks every library folder, which takes a while on a large library: it runs on the
// blocking pool, so the page is served without waiting for it.
void start_folder_watcher(Application& app) {
  auto loaded = settings::load_settings();
  if (!loaded) return;
  auto& watcher = app.state<library::WatcherState>();
  app.runtime().spawn_blocking([events = watcher_event_sink(app), &watcher, settings = std::move(*loaded),
                                generation = watcher.generation()] {
    library::restart_watcher_unless_replaced(events, watcher, settings, generation);
  });
}

Status restart_program(const Result<std::filesystem::path>& executable, int argc, char** argv) {
  if (!executable) return fail(executable.error());
  std::vector<std::string> args(argv, argv + argc);
  settings::app_log("INFO", "Lumavrik redémarre");
  return platform::reexecute(*executable, args);
}

void end_now(bool restart, const Result<std::filesystem::path>& executable, int argc, char** argv) {
  // What a job was writing is left as a kill would leave it, which every writer is ready for.
  settings::app_log("WARN", "Fermeture sans attendre les tâches encore en cours");
  if (restart) {
    auto restarted = restart_program(executable, argc, argv);
    fmt::print(stderr, "Lumavrik : redémarrage impossible : {}\n", restarted.error());
    std::fflush(stderr);
    std::_Exit(1);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

int run_headless(int argc, char** argv) {
  auto data_dir = settings::app_data_dir();
  if (!data_dir) {
    fmt::print(stderr, "Lumavrik : {}\n", data_dir.error());
    return 1;
  }
  // Held until the process ends: a second program on this folder refuses to start.
  auto data_lock = platform::lock_data_folder(*data_dir);
  if (!data_lock) {
    fmt::print(stderr, "Lumavrik : {}\n", data_lock.error());
    return 1;
  }
  settings::app_log("INFO", "Lumavrik " LUMAVRIK_VERSION " démarré");
  auto executable = platform::current_executable();

  boost::asio::io_context loop(1);
  RestartRequest restart;
  {
    HeadlessDialogs dialogs(HeadlessDialogs::queue_from_environment());
    HeadlessHost host(dialogs);
    Program program({.data_dir = *data_dir,
                     .host = host,
                     .dialogs = dialogs,
                     .executable = executable,
                     .restart =
                         [&] {
                           restart.requested = true;
                           boost::asio::post(loop, [&] { loop.stop(); });
                         },
                     .on_command = {}});
    if (auto started = program.start(); !started) {
      fmt::print(stderr, "Lumavrik : {}\n", started.error());
      return 1;
    }
    start_folder_watcher(program.app());

    boost::asio::signal_set signals(loop, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) { loop.stop(); });
    // The one line on stdout: whoever started the program reads the address from it.
    fmt::print("Lumavrik: {}\n", program.bridge().page_address());
    std::fflush(stdout);
    program.remove_leftovers_later();
    loop.run();
    if (!program.quit(std::chrono::steady_clock::now() + kQuitLimit))
      end_now(restart.requested, executable, argc, argv);
  }
  if (!restart.requested) return 0;
  auto restarted = restart_program(executable, argc, argv);
  fmt::print(stderr, "Lumavrik : redémarrage impossible : {}\n", restarted.error());
  return 1;
}

}  // namespace lumavrik::shell
