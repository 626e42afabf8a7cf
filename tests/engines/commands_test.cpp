/*
 * Exercises the engine commands inside EngineWorld, a temporary world with its own settings file,
 * game library and fake emulator scripts that record their arguments and environment. launch_game
 * checks a game in a fixed order, starts its emulator, registers it in a shared Sessions registry
 * and reports game-started then game-exited to an event sink. Supervision ends after launch_game
 * returns, so tests wait on events or poll with eventually. Other tests cover emulator status,
 * launching an emulator alone, storing detected emulators, and the Vita3K install marker that
 * makes launches use the title id.
 */
#include "engines/commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <sstream>

#include "engines/engine_world.hpp"
#include "support/fake_programs.hpp"
#include "support/recording_sink.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::engines {
namespace {

using lumavrik::testing::EngineWorld;
using lumavrik::testing::eventually;
using lumavrik::testing::process_is_dead;
using lumavrik::testing::read_file;
using lumavrik::testing::RecordingSink;
using lumavrik::testing::ScopedEnv;
using lumavrik::testing::write_file;

// One PS1 game, Crash, whose emulator is the fake script; sessions_ and events_ are shared
// pointers because launch_game takes shared ownership of both.
class LaunchGame : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.engine_paths["ps1"] = emulator_.string();
    world_.save(settings_);
    id_ = world_.add_game(game_path_.string(), "ps1", "Crash");
  }

  // File that receives the emulator's output for one game, under the data folder's logs.
  std::filesystem::path launch_log(std::int64_t id) const {
    return world_.data() / "logs" / ("launch-" + std::to_string(id) + ".log");
  }

  EngineWorld world_;
  // world_ is declared first, so it is built before these initializers call it.
  std::filesystem::path emulator_ = world_.fake_emulator();
  std::filesystem::path game_path_ = world_.game_file("Crash Bandicoot (E).bin");
  settings::Settings settings_;
  std::int64_t id_ = 0;
  std::shared_ptr<Sessions> sessions_ = std::make_shared<Sessions>();
  std::shared_ptr<RecordingSink> events_ = std::make_shared<RecordingSink>();
};

TEST_F(LaunchGame, StartsTheEmulatorWithItsCommandLineEnvironmentAndLog) {
  settings_.fullscreen = true;
  settings_.engine_args["ps1"] = "--from-settings 'a b'";
  settings_.sdl_mappings = " 03000000,Pad,a:b0 ";
  world_.save(settings_);
  // The extra SQL sets this game's launch_args column after the row is added.
  auto id = world_.add_game(world_.game_file("b.bin").string(), "ps1", "Spyro", std::nullopt,
                            "UPDATE games SET launch_args = '--from-game \"x y\"' WHERE id = ?1");
  // Set inside the sink at the moment game-exited is emitted, so it proves the game has already
  // left the registry by then.
  bool listed_at_exit = true;
  events_->on_emit = [&](std::string_view name, const nlohmann::json&) {
    if (name == "game-exited") listed_at_exit = sessions_->contains(id) || !running_games(*sessions_).empty();
  };

  auto launched = launch_game(id, sessions_, events_);
  ASSERT_TRUE(launched) << launched.error();
  auto exited = events_->wait_for("game-exited");
  ASSERT_TRUE(exited);

  auto all = events_->events();
  // One launch yields exactly two events: game-started with the id, then game-exited with
  // duration, failure flag and detail.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "game-started");
  EXPECT_EQ(all[0].payload, (nlohmann::json{{"game_id", id}}));
  EXPECT_EQ(*exited, (nlohmann::json{{"game_id", id}, {"secs", 0}, {"failed", false}, {"detail", ""}}));
  EXPECT_FALSE(listed_at_exit);

  // Order: -batch, -fullscreen from settings, the settings' engine_args split like a shell so 'a
  // b' stays one argument, the game's launch_args split the same way, then -- and the game path.
  EXPECT_EQ(world_.recorded("argv"), "-batch\n-fullscreen\n--from-settings\na b\n--from-game\nx y\n--\n" +
                                         (world_.root() / "games" / "b.bin").string() + "\n");
  auto env = world_.recorded("env");
  EXPECT_NE(env.find("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE=1\n"), std::string::npos);
  // The stored mappings are trimmed before being passed on.
  EXPECT_NE(env.find("SDL_GAMECONTROLLERCONFIG=03000000,Pad,a:b0\n"), std::string::npos);
  EXPECT_NE(env.find("RECORD_DIR="), std::string::npos);  // the launcher's environment is inherited
  // Both lines the fake emulator printed land in the per-game launch log.
  EXPECT_EQ(read_file(launch_log(id)), "line 1\nline 2\n");

  // Shorter than ten seconds: no play session.
  EXPECT_EQ(world_.game(id).play_count, 0);
  EXPECT_EQ(world_.session_count(id), 0);
  auto log = world_.app_log_text();
  EXPECT_NE(log.find("[INFO] Lancement de « Spyro » (ps1)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] « Spyro » fermé après 0s\n"), std::string::npos) << log;
}

TEST_F(LaunchGame, AFailureWithinThirtySecondsReportsTheLastTwelveLines) {
  ScopedEnv lines("FAKE_LINES", "20");
  ScopedEnv code("FAKE_EXIT", "3");
  ASSERT_TRUE(launch_game(id_, sessions_, events_));
  auto exited = events_->wait_for("game-exited");
  ASSERT_TRUE(exited);
  std::string detail;
  for (int i = 9; i <= 20; ++i) detail += (i > 9 ? "\nline " : "line ") + std::to_string(i);
  EXPECT_EQ(*exited, (nlohmann::json{{"game_id", id_}, {"secs", 0}, {"failed", true}, {"detail", detail}}));
  EXPECT_NE(world_.app_log_text().find(
                "[ERROR] « Crash » s'est arrêté après 0s (Ok(ExitStatus(ExitStatus(3)))) : line 9 | "),
            std::string::npos);
}

TEST_F(LaunchGame, AGameOfTenSecondsOrMoreIsCountedInTheLibrary) {
  auto start = std::chrono::steady_clock::now();
  auto readings = std::make_shared<std::atomic<int>>(0);
  SupervisionSeams seams;
  // The first clock reading is the start and every later one is 11 s on, so the run counts as 11
  // s: one play, 11 s of play time and one session row. The counter is a shared atomic so every
  // copy of the lambda sees one count.
  seams.now = [start, readings] { return (*readings)++ == 0 ? start : start + std::chrono::seconds(11); };
  ASSERT_TRUE(launch_game(id_, sessions_, events_, seams));
  auto exited = events_->wait_for("game-exited");
  ASSERT_TRUE(exited);
  EXPECT_EQ((*exited)["secs"], 11);
  auto game = world_.game(id_);
  EXPECT_EQ(game.play_count, 1);
  EXPECT_EQ(game.play_time_secs, 11);
  EXPECT_EQ(world_.session_count(id_), 1);
}

TEST_F(LaunchGame, StopKillsTheEmulatorAndWhatItStartedAndASecondLaunchIsRefused) {
  // The fake emulator starts a helper child that writes helper.pid, and sleeps 60 s, so a stop
  // must end more than the emulator itself.
  ScopedEnv helper("FAKE_HELPER", "1");
  ScopedEnv sleep("FAKE_SLEEP", "60");
  ASSERT_TRUE(launch_game(id_, sessions_, events_));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(world_.record() / "helper.pid"); }));
  pid_t helper_pid = std::stoi(world_.recorded("helper.pid"));
  EXPECT_EQ(running_games(*sessions_), std::vector<std::int64_t>{id_});

  // Refused before the file is even looked at.
  std::filesystem::remove(game_path_);
  auto again = launch_game(id_, sessions_, events_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "« Crash » est déjà en cours d'exécution");

  ASSERT_TRUE(stop_game(id_, *sessions_));
  auto exited = events_->wait_for("game-exited");
  ASSERT_TRUE(exited);
  // Asked for, so no failure, however soon and however forced.
  EXPECT_EQ((*exited)["failed"], false);
  EXPECT_EQ((*exited)["detail"], "");
  // The helper is checked by its own pid, so stop_game reaches processes the emulator started.
  EXPECT_TRUE(eventually([&] { return process_is_dead(helper_pid); }));
  EXPECT_TRUE(running_games(*sessions_).empty());
  auto log = world_.app_log_text();
  EXPECT_NE(log.find("[INFO] « Crash » fermé après "), std::string::npos) << log;
  EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;

  // The session is gone, so a second stop fails.
  auto stopped = stop_game(id_, *sessions_);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Ce jeu n'est pas en cours d'exécution");
}

// Quitting lets go of the running games' registry and the event bus while games keep running.
TEST_F(LaunchGame, AGameThatEndsAfterItsRegistryAndBusWentEndsCleanly) {
  // This emulator waits until the test creates the go file, so the game is still running when the
  // test drops its pointers.
  settings_.engine_paths["ps1"] =
      lumavrik::testing::write_script(world_.root() / "bin" / "waiting",
                                      "while [ ! -e \"$RECORD_DIR/go\" ]; do sleep 0.05; done\n")
          .string();
  world_.save(settings_);
  auto sessions = std::make_shared<Sessions>();
  auto events = std::make_shared<RecordingSink>();
  auto exited = std::make_shared<std::atomic<bool>>(false);
  events->on_emit = [exited](std::string_view name, const nlohmann::json&) {
    if (name == "game-exited") *exited = true;
  };
  std::weak_ptr<Sessions> sessions_left = sessions;
  std::weak_ptr<RecordingSink> events_left = events;
  ASSERT_TRUE(launch_game(id_, sessions, events));
  sessions.reset();
  events.reset();
  // The running launch still holds the registry.
  EXPECT_FALSE(sessions_left.expired());

  write_file(world_.record() / "go", "");
  // Once the game ends, the registry and the sink are both released, and game-exited still reached
  // the sink before that.
  EXPECT_TRUE(eventually([&] { return sessions_left.expired() && events_left.expired(); }));
  EXPECT_TRUE(*exited);
}

// The second run's single line replaces the first run's five, so each launch truncates the log
// rather than appending.
TEST_F(LaunchGame, ASecondLaunchAfterTheExitEmptiesTheLog) {
  {
    ScopedEnv lines("FAKE_LINES", "5");
    ASSERT_TRUE(launch_game(id_, sessions_, events_));
    ASSERT_TRUE(events_->wait_for("game-exited"));
  }
  auto second = std::make_shared<RecordingSink>();
  ScopedEnv lines("FAKE_LINES", "1");
  ASSERT_TRUE(launch_game(id_, sessions_, second));
  ASSERT_TRUE(second->wait_for("game-exited"));
  EXPECT_EQ(read_file(launch_log(id_)), "line 1\n");
}

TEST_F(LaunchGame, ChecksComeInOrderAndAFailureLeavesNothingRunning) {
  auto missing_file = (world_.root() / "games" / "moved.bin").string();
  auto moved = world_.add_game(missing_file, "ps1", "Moved");
  auto unknown_system = world_.add_game(world_.game_file("x.32x").string(), "sega32x", "Chaotix");
  std::filesystem::create_directories(world_.root() / "games" / "BLES00001");
  auto ps3 = world_.add_game((world_.root() / "games" / "BLES00001").string(), "ps3", "Folder game");
  auto vita_bad_id = world_.add_game(world_.game_file("a.vpk").string(), "psvita", "Vita A", "PCSE-0001");
  auto vita_no_id = world_.add_game(world_.game_file("b.vpk").string(), "psvita", "Vita B");
  auto vita_not_installed =
      world_.add_game(world_.game_file("c.vpk").string(), "psvita", "Vita C", "PCSE00001");
  auto not_executable = world_.root() / "bin" / "plain-file";
  write_file(not_executable, "data");

  settings::Settings s = settings_;
  s.engine_paths["ps3"] = " \t";
  // psvita gets a working emulator so the Vita cases fail on the package, not on the path.
  s.engine_paths["psvita"] = emulator_.string();
  world_.save(s);

  // Cases follow the order of the checks: game row, known system, game file present, emulator path
  // not blank (' \t' counts as unset), a Vita title id that is present, alphanumeric and marked
  // installed, the emulator file existing, then the spawn, where a file without execute permission
  // gives EACCES.
  struct Case {
    std::int64_t id;
    std::string message;
    std::optional<std::string> ps1_path;
  } cases[] = {
      {999, "Jeu introuvable", std::nullopt},
      {unknown_system, "Système inconnu pour ce jeu", std::nullopt},
      {moved, "Fichier introuvable : " + missing_file + " — a-t-il été déplacé ou supprimé ?", std::nullopt},
      {ps3, "Configure le chemin de l'émulateur dans sa page (ou lance la détection automatique)",
       std::nullopt},
      {vita_bad_id,
       "Ce paquet Vita n'est pas encore installé dans Vita3K : ouvre la fiche du jeu puis « Installer le "
       "paquet »",
       std::nullopt},
      {vita_no_id,
       "Ce paquet Vita n'est pas encore installé dans Vita3K : ouvre la fiche du jeu puis « Installer le "
       "paquet »",
       std::nullopt},
      {vita_not_installed,
       "Ce paquet Vita n'est pas encore installé dans Vita3K : ouvre la fiche du jeu puis « Installer le "
       "paquet »",
       std::nullopt},
      {id_, "DuckStation introuvable : configure son chemin ou lance la détection automatique",
       (world_.root() / "bin" / "absent").string()},
      {id_, "Échec du lancement : " + os_error_text(EACCES), not_executable.string()},
  };
  for (const auto& c : cases) {
    // Only the last two cases repoint the PS1 emulator, so every earlier case runs with the
    // working one.
    if (c.ps1_path) {
      s.engine_paths["ps1"] = *c.ps1_path;
      world_.save(s);
    }
    auto launched = launch_game(c.id, sessions_, events_);
    ASSERT_FALSE(launched) << c.message;
    EXPECT_EQ(launched.error(), c.message);
  }
  EXPECT_TRUE(events_->events().empty());
  EXPECT_TRUE(running_games(*sessions_).empty());
  EXPECT_EQ(world_.app_log_text().find("Lancement"), std::string::npos);
  // The start failed after the log was made.
  EXPECT_TRUE(std::filesystem::exists(launch_log(id_)));
}

// settings.json is replaced by a directory so reading it fails; the error is not the unknown-game
// one for id 999, so settings are read before the game is looked up.
TEST_F(LaunchGame, ASettingsFileThatCannotBeReadIsTheFirstError) {
  auto path = world_.data() / "settings.json";
  std::filesystem::remove(path);
  std::filesystem::create_directories(path);
  auto launched = launch_game(999, sessions_, events_);
  ASSERT_FALSE(launched);
  EXPECT_NE(launched.error(), "Jeu introuvable");
}

class EngineCommands : public ::testing::Test {
 protected:
  EngineWorld world_;
  std::filesystem::path emulator_ = world_.fake_emulator();
};

// Status is true only when the configured path is an existing file: gamecube_wii reads
// dolphin_path, n64 points at a folder and ds has no path. engines_status has one entry per
// system, true only for gamecube_wii and gba.
TEST_F(EngineCommands, StatusIsWhetherTheConfiguredPathIsAFile) {
  std::filesystem::create_directories(world_.root() / "folder");
  settings::Settings s;
  s.dolphin_path = emulator_.string();
  s.engine_paths = {{"n64", (world_.root() / "folder").string()}, {"gba", emulator_.string()}};
  world_.save(s);

  auto unknown = engine_status("amiga");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Système inconnu");
  EXPECT_EQ(engine_status("gamecube_wii"), true);
  EXPECT_EQ(engine_status("n64"), false);
  EXPECT_EQ(engine_status("ds"), false);

  auto all = engines_status();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), library::kSystemCount);
  for (const auto& row : library::system_table()) {
    bool expected = row.id == "gamecube_wii" || row.id == "gba";
    EXPECT_EQ((*all)[std::string(row.id)], expected) << row.id;
  }
}

// Errors tell apart an unknown system, no stored path and a stored path whose file is gone. The
// emulator gets no arguments and launch_engine does not wait for it, hence the polling.
TEST_F(EngineCommands, LaunchEngineStartsTheEmulatorAloneWhenItIsThere) {
  settings::Settings s;
  s.engine_paths = {{"n64", emulator_.string()}, {"snes", (world_.root() / "deleted").string()}};
  world_.save(s);
  struct Case {
    std::string system;
    std::string message;
  } cases[] = {
      {"amiga", "Système inconnu"},
      {"gba", "Émulateur non configuré"},
      {"snes", "Émulateur introuvable : vérifie son chemin"},
  };
  for (const auto& c : cases) {
    auto launched = launch_engine(c.system);
    ASSERT_FALSE(launched) << c.system;
    EXPECT_EQ(launched.error(), c.message);
  }
  ASSERT_TRUE(launch_engine("n64"));
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(world_.record() / "argv"); }));
  EXPECT_EQ(world_.recorded("argv"), "");
}

// A Ctrl+C in the launcher's terminal goes to the launcher's process group only.
TEST_F(EngineCommands, LaunchEngineGivesTheEmulatorAProcessGroupOfItsOwn) {
  // Field 5 of /proc/PID/stat is the process group, after the name in parentheses.
  auto emulator =
      lumavrik::testing::write_script(world_.root() / "bin" / "grouped", R"(read -r stat < /proc/$$/stat
set -- ${stat##*) }
echo "$$ $3" > "$RECORD_DIR/group.tmp"
mv "$RECORD_DIR/group.tmp" "$RECORD_DIR/group"
)");
  settings::Settings s;
  s.engine_paths = {{"n64", emulator.string()}};
  world_.save(s);
  ASSERT_TRUE(launch_engine("n64"));
  // The script writes group.tmp and then renames it, so once group exists it is complete.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(world_.record() / "group"); }));
  pid_t pid = 0;
  pid_t group = 0;
  std::istringstream(world_.recorded("group")) >> pid >> group;
  // The emulator leads its own group: the group equals its pid and differs from the test's group.
  EXPECT_NE(group, ::getpgrp());
  EXPECT_EQ(group, pid);
}

// Only PATH is searched. dolphin_path already names a file, so gamecube_wii is left out; gba's
// stale path is replaced, gb gets the same mgba-qt, and ps2 is filled from nothing.
TEST_F(EngineCommands, ApplyStoresDetectionsOnlyForSystemsWithoutAUsableEmulator) {
  auto bin = world_.root() / "path-bin";
  for (auto name : {"dolphin-emu", "mgba-qt", "pcsx2-qt"})
    lumavrik::testing::write_script(bin / name, "exit 0\n");
  settings::Settings s;
  s.dolphin_path = emulator_.string();                                     // usable: kept
  s.engine_paths = {{"gba", (world_.root() / "gone" / "mgba").string()}};  // stale: replaced
  world_.save(s);
  DetectionPlaces places{.environment = {{"PATH", bin.string()}}, .bundle_folders = {}, .shared_folders = {}};

  auto applied = apply_detected_engines(places);
  ASSERT_TRUE(applied) << applied.error();
  std::vector<DetectedEngine> expected = {
      {"ps2", (bin / "pcsx2-qt").string(), "pcsx2-qt"},
      {"gba", (bin / "mgba-qt").string(), "mgba-qt"},
      {"gb", (bin / "mgba-qt").string(), "mgba-qt"},
  };
  EXPECT_EQ(*applied, expected);
  auto stored = settings::read_settings_file(*settings::settings_path());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->dolphin_path, emulator_.string());
  EXPECT_EQ(stored->engine_paths, (settings::TextMap{{"ps2", (bin / "pcsx2-qt").string()},
                                                     {"gba", (bin / "mgba-qt").string()},
                                                     {"gb", (bin / "mgba-qt").string()}}));

  // Everything found is now configured: nothing to store, the file is left alone.
  auto settings_file = *settings::settings_path();
  auto before = std::filesystem::last_write_time(settings_file);
  // The file time is set back an hour, so any rewrite would show as a changed time.
  std::filesystem::last_write_time(settings_file, before - std::chrono::hours(1));
  auto again = apply_detected_engines(places);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(std::filesystem::last_write_time(settings_file), before - std::chrono::hours(1));
}

// One Vita game whose title id PCSE00120 is alphanumeric, with a fake emulator named Vita3K.
class VitaInstall : public ::testing::Test {
 protected:
  void SetUp() override { id_ = world_.add_game(package_.string(), "psvita", "Persona 4", "PCSE00120"); }

  void configure(const std::string& vita3k) {
    settings::Settings s;
    s.engine_paths["psvita"] = vita3k;
    world_.save(s);
  }

  EngineWorld world_;
  std::filesystem::path vita3k_ = world_.fake_emulator("Vita3K");
  std::filesystem::path package_ = world_.game_file("persona.vpk");
  std::int64_t id_ = 0;
};

// Installing runs Vita3K with -a and the package path, then writes a marker named after the title
// id holding 1; afterwards launch_game passes -r and the title id instead of the file.
TEST_F(VitaInstall, InstallRunsVita3kThenWritesTheMarkerAndTheGameLaunchesByTitleId) {
  configure(vita3k_.string());
  EXPECT_EQ(vita_installed(id_), false);
  auto installed = install_vita_package(id_);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(world_.recorded("argv"), "-a\n" + package_.string() + "\n");
  EXPECT_EQ(read_file(world_.data() / "vita_installed" / "PCSE00120"), "1");
  EXPECT_EQ(vita_installed(id_), true);
  EXPECT_NE(world_.app_log_text().find("[INFO] Installation du paquet Vita « Persona 4 »"),
            std::string::npos);

  auto events = std::make_shared<RecordingSink>();
  ASSERT_TRUE(launch_game(id_, std::make_shared<Sessions>(), events));
  ASSERT_TRUE(events->wait_for("game-exited"));
  EXPECT_EQ(world_.recorded("argv"), "-r\nPCSE00120\n");
}

// Checks run in this order: game row, a non-empty Vita3K path (configure turns nullopt into ""),
// an alphanumeric title id, the spawn (ENOENT for a missing binary), then the exit code. No case
// creates the marker folder.
TEST_F(VitaInstall, InstallFailuresComeInOrderAndLeaveNoMarker) {
  auto bad_id = world_.add_game(world_.game_file("bad.vpk").string(), "psvita", "Bad", "PCSE-00120");
  struct Case {
    std::optional<std::string> vita3k;
    std::int64_t game;
    std::string exit_code;
    std::string message;
  } cases[] = {
      {std::nullopt, 999, "0", "Jeu introuvable"},
      {std::nullopt, bad_id, "0", "Configure d'abord Vita3K dans sa page"},
      {vita3k_.string(), bad_id, "0", "Identifiant du paquet illisible : rescanne la bibliothèque"},
      {(world_.root() / "absent").string(), id_, "0",
       "Échec du lancement de Vita3K : " + os_error_text(ENOENT)},
      {vita3k_.string(), id_, "1", "Vita3K a échoué à installer le paquet (exit code: 1)"},
  };
  for (const auto& c : cases) {
    configure(c.vita3k.value_or(""));
    ScopedEnv code("FAKE_EXIT", c.exit_code);
    auto installed = install_vita_package(c.game);
    ASSERT_FALSE(installed) << c.message;
    EXPECT_EQ(installed.error(), c.message);
  }
  EXPECT_FALSE(std::filesystem::exists(world_.data() / "vita_installed"));
}

// A marker alone is not enough: the id must be non-empty and alphanumeric, so AB-12 is false
// though its marker exists. An unknown game is an error, not false.
TEST_F(VitaInstall, InstalledAnswersFromTheMarkerOfAnAlphanumericId) {
  write_file(world_.data() / "vita_installed" / "ABC123", "1");
  write_file(world_.data() / "vita_installed" / "AB-12", "1");
  struct Case {
    std::optional<std::string> game_id;
    std::string system;
    bool expected;
  } cases[] = {
      {"ABC123", "psvita", true},      {"ABC123", "ps1", true},  // the system is not examined
      {"AB-12", "psvita", false},      {"", "psvita", false},
      {std::nullopt, "psvita", false}, {"XYZ999", "psvita", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto id = world_.add_game(world_.game_file("g" + std::to_string(n++)).string(), c.system, "G", c.game_id);
    EXPECT_EQ(vita_installed(id), c.expected) << c.game_id.value_or("(none)");
  }
  auto unknown = vita_installed(999);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Jeu introuvable");
}

}  // namespace
}  // namespace lumavrik::engines
