// The engine commands. Every failure answers the user's message; nothing here throws.
#include "engines/commands.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "engines/controller_environment.hpp"
#include "engines/engine.hpp"
#include "engines/engine_paths.hpp"
#include "engines/vita.hpp"
#include "library/database.hpp"
#include "library/store.hpp"
#include "library/system_table.hpp"
#include "settings/app_data.hpp"
#include "settings/settings_file.hpp"

namespace lumavrik::engines {
namespace {

namespace fs = std::filesystem;

// The game's file or folder can be queried (links followed).
bool path_exists(const std::string& path) {
  // stat follows links, so a dangling link counts as missing, as does any other stat failure, such
  // as a denied permission.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

LaunchOptions launch_options(const settings::Settings& settings, const library::Game& game, SystemId system) {
  LaunchOptions options;
  // The emulator-wide arguments come first; the game's own arguments are appended after them.
  options.extra_args = engine_launch_args(settings, system);
  if (game.launch_args) {
    // The game's single argument string is split into separate arguments before being appended.
    for (auto& arg : split_args(*game.launch_args)) options.extra_args.push_back(std::move(arg));
  }
  // Only the resolution can come from the game; every other graphics value comes from the global
  // settings.
  options.graphics = GraphicsOptions{
      .resolution = game.resolution ? game.resolution : settings.resolution_preset,
      .aspect_ratio = settings.aspect_ratio,
      .speed_limit_percent = settings.speed_limit_percent,
      .resolution_custom = settings.resolution_custom,
      .vsync = settings.vsync,
  };
  options.game_id = game.game_id;
  options.fullscreen = settings.fullscreen;
  return options;
}

// Creates the log when missing and empties it when present; the child then appends to it.
Status empty_file(const fs::path& file) {
  // O_TRUNC drops the previous launch's output. O_CLOEXEC keeps the descriptor out of any process
  // spawned meanwhile. It is closed at once, because spawn is handed the path and not the
  // descriptor.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error_text(errno));
  ::close(fd);
  return {};
}

// The three failures stay distinct: the library cannot be opened, the query fails, or no row has
// this id.
Result<library::Game> read_game(std::int64_t game_id) {
  auto db = library::open_library();
  if (!db) return fail(db.error());
  auto game = library::get_game(*db, game_id);
  if (!game) return fail(game.error());
  if (!*game) return fail("Jeu introuvable");
  return std::move(**game);
}

Status write_marker(const fs::path& marker) {
  std::error_code ec;
  // The parent folders are created first, so a title installed for the first time still gets its
  // marker.
  fs::create_directories(marker.parent_path(), ec);
  if (ec) return fail(os_error_text(ec.value()));
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error_text(errno));
  ssize_t written = ::write(fd, "1", 1);
  // errno is saved before close can overwrite it. A close failure is reported only when the write
  // succeeded; otherwise the write's own error is the one reported.
  int err = errno;
  if (::close(fd) != 0 && written == 1) return fail(os_error_text(errno));
  if (written != 1) return fail(os_error_text(err));
  return {};
}

}  // namespace

Status launch_game(std::int64_t game_id, const std::shared_ptr<Sessions>& sessions,
                   const std::shared_ptr<EventSink>& events, const SupervisionSeams& seams) {
  // Every check runs before anything is created, so a refused launch leaves no log, no process and
  // no session.
  auto settings = settings::load_settings();
  if (!settings) return fail(settings.error());
  auto found = read_game(game_id);
  if (!found) return fail(found.error());
  const library::Game& game = *found;
  auto system = library::system_by_id(game.system);
  if (!system) return fail("Système inconnu pour ce jeu");
  // Refuses a second launch of a game while its session is still registered.
  if (sessions->contains(game_id))
    return fail(fmt::format("« {} » est déjà en cours d'exécution", game.title));
  if (!path_exists(game.path))
    return fail(fmt::format("Fichier introuvable : {} — a-t-il été déplacé ou supprimé ?", game.path));
  auto executable = configured_engine_path(*settings, *system);
  if (!executable)
    return fail("Configure le chemin de l'émulateur dans sa page (ou lance la détection automatique)");
  // A Vita game needs the marker written by install_vita_package; a marker path that cannot be
  // derived also counts as not installed.
  if (library::system_table()[*system].id == "psvita") {
    auto marker = vita_marker_path(game.game_id);
    std::error_code ec;
    if (!marker || !fs::exists(*marker, ec))
      return fail(
          "Ce paquet Vita n'est pas encore installé dans Vita3K : ouvre la fiche du jeu puis « Installer le "
          "paquet »");
  }

  auto command =
      engine_for(*system)->build_command(*executable, game.path, launch_options(*settings, game, *system));
  if (!command) return fail(command.error());

  auto data = settings::app_data_dir();
  if (!data) return fail(data.error());
  std::error_code ec;
  fs::create_directories(*data / "logs", ec);
  if (ec) return fail(os_error_text(ec.value()));
  auto log_path = *data / "logs" / fmt::format("launch-{}.log", game_id);
  // The log is created or emptied before spawning, since the child only appends to it.
  if (auto emptied = empty_file(log_path); !emptied) return fail(emptied.error());

  auto environment = platform::current_environment();
  // The SDL pairs replace any variables of the same name inherited from this process.
  for (auto& [name, value] : sdl_env_hints(*settings)) environment[name] = value;
  // Its own process group, so stop_game also ends whatever the emulator starts.
  auto child = platform::spawn({.argv = command->argv(),
                                .environment = std::move(environment),
                                .output_file = log_path,
                                .group = platform::ProcessGroup::OwnGroup});
  if (!child) return fail(fmt::format("Échec du lancement : {}", child.error()));

  // The session is registered and "game-started" is emitted before the supervising thread exists.
  sessions->insert(game_id, static_cast<std::uint32_t>(child->pid()));
  settings::app_log("INFO", fmt::format("Lancement de « {} » ({})", game.title, game.system));
  events->emit("game-started", {{"game_id", game_id}});

  // `watched` owns the child handle and is moved into the thread, so only the thread can wait on
  // it.
  WatchedGame watched{std::move(*child), game_id, log_path, game.title};
  try {
    // Nobody joins the thread and quitting leaves games running: it holds what it uses itself.
    std::thread([watched = std::move(watched), sessions, events, seams]() mutable {
      game_exit_watch(std::move(watched), *sessions, *events, seams);
    }).detach();
  } catch (const std::system_error& error) {
    // No thread to wait for it: the emulator runs on unsupervised (the reaper still collects it).
    sessions->remove(game_id);
    settings::app_log("ERROR",
                      fmt::format("Surveillance de « {} » impossible : {}", game.title, error.what()));
    events->emit("game-exited", {{"game_id", game_id}, {"secs", 0}, {"failed", false}, {"detail", ""}});
  }
  return {};
}

Status stop_game(std::int64_t game_id, Sessions& sessions) {
  // When no session exists, the callback is never used and `stopped` is empty; otherwise the
  // kill's Status is returned.
  auto stopped = sessions.stop(game_id, [](std::uint32_t pid) -> Status {
    // The pid doubles as the group id, because the game was spawned as the leader of its own
    // group.
    auto killed = platform::kill_process_group(static_cast<pid_t>(pid));
    if (!killed) return fail(fmt::format("Impossible d'arrêter le processus {} : {}", pid, killed.error()));
    return {};
  });
  if (!stopped) return fail("Ce jeu n'est pas en cours d'exécution");
  return *stopped;
}

std::vector<std::int64_t> running_games(const Sessions& sessions) {
  return sessions.game_ids();
}

Result<bool> engine_status(const std::string& system) {
  auto row = library::system_by_id(system);
  if (!row) return fail("Système inconnu");
  auto settings = settings::load_settings();
  if (!settings) return fail(settings.error());
  // is_installed receives the configured path even when it is absent, and decides the answer
  // itself.
  return engine_for(*row)->is_installed(configured_engine_path(*settings, *row));
}

Result<nlohmann::ordered_json> engines_status() {
  auto settings = settings::load_settings();
  if (!settings) return fail(settings.error());
  nlohmann::ordered_json status = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so the keys follow the system table.
  for (const auto& row : library::system_table())
    status[std::string(row.id)] =
        engine_for(row.index)->is_installed(configured_engine_path(*settings, row.index));
  return status;
}

std::vector<DetectedEngine> detect_engines() {
  return detect_engines(default_detection_places());
}

Result<std::vector<DetectedEngine>> apply_detected_engines(const DetectionPlaces& places) {
  auto loaded = settings::load_settings();
  if (!loaded) return fail(loaded.error());
  std::vector<DetectedEngine> kept;
  // Only systems whose configured emulator is not installed are kept, so a working configured path
  // is never replaced; detections with an unknown system id are dropped.
  for (auto& detected : detect_engines(places)) {
    auto system = library::system_by_id(detected.system);
    if (system && !engine_for(*system)->is_installed(configured_engine_path(*loaded, *system)))
      kept.push_back(std::move(detected));
  }
  // With nothing to store, the settings file is not rewritten.
  if (kept.empty()) return kept;

  auto stored = settings::update_settings([&](settings::Settings& record) {
    for (const auto& detected : kept)
      set_engine_path(record, *library::system_by_id(detected.system), detected.path);
  });
  if (!stored) return fail(stored.error());
  return kept;
}

Status launch_engine(const std::string& system) {
  auto row = library::system_by_id(system);
  if (!row) return fail("Système inconnu");
  auto settings = settings::load_settings();
  if (!settings) return fail(settings.error());
  auto executable = configured_engine_path(*settings, *row);
  if (!executable) return fail("Émulateur non configuré");
  // Checked before spawning, so a stale path gives this message instead of a spawn error.
  if (!engine_for(*row)->is_installed(executable)) return fail("Émulateur introuvable : vérifie son chemin");
  // Its own process group, as a game's: a Ctrl+C meant for the launcher's terminal must not end it.
  auto child = platform::spawn({.argv = ProcessCommand{*executable, {}}.argv(),
                                .output_file = fs::path("/dev/null"),
                                .null_stdin = false,
                                .group = platform::ProcessGroup::OwnGroup});
  if (!child) return fail(fmt::format("Échec du lancement : {}", child.error()));
  // From here nothing waits on this emulator and no session records it.
  child->let_go();
  return {};
}

Result<bool> vita_installed(std::int64_t game_id) {
  auto game = read_game(game_id);
  if (!game) return fail(game.error());
  auto marker = vita_marker_path(game->game_id);
  // A title whose marker path cannot be derived reads as not installed, not as an error.
  if (!marker) return false;
  std::error_code ec;
  // An error while checking counts as not installed.
  return fs::exists(*marker, ec);
}

Status install_vita_package(std::int64_t game_id) {
  auto settings = settings::load_settings();
  if (!settings) return fail(settings.error());
  auto game = read_game(game_id);
  if (!game) return fail(game.error());
  auto vita = library::system_by_id("psvita");
  // A missing "psvita" row and an unconfigured Vita3K both give the same message.
  auto executable = vita ? configured_engine_path(*settings, *vita) : std::nullopt;
  if (!executable) return fail("Configure d'abord Vita3K dans sa page");
  auto marker = vita_marker_path(game->game_id);
  // Checked before running Vita3K, so a package that could not be marked is never installed.
  if (!marker) return fail("Identifiant du paquet illisible : rescanne la bibliothèque");

  settings::app_log("INFO", fmt::format("Installation du paquet Vita « {} »", game->title));
  // Waited for: quitting ends it rather than waiting for it.
  auto child = platform::spawn({.argv = ProcessCommand{*executable, {"-a", game->path}}.argv(),
                                .output_file = fs::path("/dev/null"),
                                .null_stdin = false,
                                .lifetime = platform::Lifetime::EndsWithProgram});
  if (!child) return fail(fmt::format("Échec du lancement de Vita3K : {}", child.error()));
  auto outcome = child->wait();
  if (!outcome) return fail(fmt::format("Échec du lancement de Vita3K : {}", outcome.error()));
  // On failure no marker is written, so vita_installed stays false and launch_game keeps refusing
  // the title.
  if (!outcome->success)
    return fail(fmt::format("Vita3K a échoué à installer le paquet ({})", exit_code_text(outcome->code)));
  // The marker is written only after Vita3K exits successfully.
  return write_marker(*marker);
}

}  // namespace lumavrik::engines
