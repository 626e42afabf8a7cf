/*
 * Tests game_exit_watch, which waits for a spawned fake emulator to end and then reports the exit.
 * It takes the game out of Sessions before emitting one "game-exited" event, and it records a play
 * session through the seams only for runs the cases mark as long enough. A second group checks
 * that a stop asked for through stop_game counts as no failure, while a SIGKILL sent from
 * elsewhere does. The RecordSession tests hold the library's write lock from another connection so
 * record_session_with_retry must pause on a JumpingClock, then succeed or give up with a WARN
 * line.
 */
#include "engines/supervision.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <optional>
#include <thread>

#include "engines/commands.hpp"
#include "engines/engine_world.hpp"
#include "support/fake_programs.hpp"
#include "support/manual_clock.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::engines {
namespace {

using namespace std::chrono_literals;
using lumavrik::testing::EngineWorld;
using lumavrik::testing::JumpingClock;
using lumavrik::testing::RecordingSink;
using lumavrik::testing::write_file;
using lumavrik::testing::write_script;

// Reads `start` first, then `start + secs` for every later reading.
SupervisionSeams elapsed(std::int64_t secs, std::vector<std::pair<std::int64_t, std::int64_t>>& recorded) {
  // The fake clock never reads the real time again, so the length the watcher measures depends
  // only on `secs`.
  auto start = std::chrono::steady_clock::now();
  // The counter is shared, not captured by value, so every copy the seams make of this lambda
  // advances the same count.
  auto readings = std::make_shared<int>(0);
  SupervisionSeams seams;
  seams.now = [start, secs, readings] {
    // The 999ms puts each reading just under the next second, so the reported length must
    // truncate. For secs = 10 the run lasts 10.999s and the cases expect 10.
    return (*readings)++ == 0 ? start : start + std::chrono::seconds(secs) + std::chrono::milliseconds(999);
  };
  // Captures `recorded` by reference, so the caller's vector must outlive the returned seams.
  seams.record_session = [&recorded](std::int64_t id, std::int64_t s, const std::string&) {
    recorded.emplace_back(id, s);
  };
  return seams;
}

TEST(GameExitWatch, ExitOutcomesByLengthAndCode) {
  EngineWorld world;
  std::string fifteen_lines;
  for (int i = 1; i <= 15; ++i) fifteen_lines += "l" + std::to_string(i) + "\n";
  // Only the last twelve of the fifteen lines reach the detail, l4 to l15, and the final newline
  // is dropped.
  const std::string last_twelve = "l4\nl5\nl6\nl7\nl8\nl9\nl10\nl11\nl12\nl13\nl14\nl15";
  // In the app log the same lines are joined with " | " so the entry stays on one line.
  const std::string logged_twelve = "l4 | l5 | l6 | l7 | l8 | l9 | l10 | l11 | l12 | l13 | l14 | l15";

  // Each case gives a run length and how the script ends. It then gives the expected failed flag
  // and detail, whether a session is recorded, and the app log line. The 9s and 10s rows show that
  // a session is stored from 10s on. The 29s and 30s rows show that a nonzero exit counts as a
  // failure only below 30s.
  struct Case {
    std::int64_t secs;
    std::string body;  // how the fake emulator ends
    std::string log;   // what it wrote
    bool failed;
    std::string detail;
    bool session;
    std::string log_line;
  } cases[] = {
      {5, "exit 0", fifteen_lines, false, "", false, "[INFO] « Zelda » fermé après 5s"},
      {9, "exit 0", fifteen_lines, false, "", false, "[INFO] « Zelda » fermé après 9s"},
      {10, "exit 0", fifteen_lines, false, "", true, "[INFO] « Zelda » fermé après 10s"},
      {3, "exit 1", fifteen_lines, true, last_twelve, false,
       "[ERROR] « Zelda » s'est arrêté après 3s (Ok(ExitStatus(ExitStatus(1)))) : " + logged_twelve},
      {20, "exit 1", fifteen_lines, true, last_twelve, true,
       "[ERROR] « Zelda » s'est arrêté après 20s (Ok(ExitStatus(ExitStatus(1)))) : " + logged_twelve},
      {29, "exit 255", "one\r\ntwo\r\n", true, "one\ntwo", true,
       "[ERROR] « Zelda » s'est arrêté après 29s (Ok(ExitStatus(ExitStatus(255)))) : one | two"},
      {30, "exit 1", fifteen_lines, false, "", true, "[INFO] « Zelda » fermé après 30s"},
      {3, "kill -KILL $$", "", true, "", false,
       "[ERROR] « Zelda » s'est arrêté après 3s (Ok(ExitStatus(ExitStatus(137)))) : \n"},
      {45, "kill -TERM $$", fifteen_lines, false, "", true, "[INFO] « Zelda » fermé après 45s"},
      {0, "exit 3", "", true, "", false,
       "[ERROR] « Zelda » s'est arrêté après 0s (Ok(ExitStatus(ExitStatus(3)))) : \n"},
  };
  auto script = world.root() / "ending";
  auto launch_log = world.root() / "launch-7.log";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secs);
    SCOPED_TRACE(c.body);
    // Removing the app log lets each case check that its exit wrote exactly one line.
    std::filesystem::remove(world.data() / "lumavrik.log");
    write_file(launch_log, c.log);
    write_script(script, c.body + "\n");
    auto child = platform::spawn({.argv = {script.string()}});
    ASSERT_TRUE(child);

    Sessions sessions;
    // Game 8 is listed with a made-up pid and must survive, which proves the watcher removes only
    // its own game.
    sessions.insert(7, static_cast<std::uint32_t>(child->pid()));
    sessions.insert(8, 1234);
    RecordingSink events;
    bool listed_at_event = true;
    // Records, at the moment of the event, whether game 7 was still listed, so the test can
    // require that it is removed before the event.
    events.on_emit = [&](std::string_view, const nlohmann::json&) { listed_at_event = sessions.contains(7); };
    std::vector<std::pair<std::int64_t, std::int64_t>> recorded;

    // Runs on this thread and returns once the script has exited by itself.
    game_exit_watch({std::move(*child), 7, launch_log, "Zelda"}, sessions, events, elapsed(c.secs, recorded));

    auto all = events.events();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "game-exited");
    EXPECT_EQ(all[0].payload,
              (nlohmann::json{{"game_id", 7}, {"secs", c.secs}, {"failed", c.failed}, {"detail", c.detail}}));
    EXPECT_FALSE(listed_at_event);
    EXPECT_EQ(sessions.game_ids(), std::vector<std::int64_t>{8});
    if (c.session)
      EXPECT_EQ(recorded, (std::vector<std::pair<std::int64_t, std::int64_t>>{{7, c.secs}}));
    else
      EXPECT_TRUE(recorded.empty());
    auto log = world.app_log_text();
    EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    // One newline in the whole log means one entry per exit, with no extra lines from the detail.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  }
}

// SIGKILL either way: stop_game's on the emulator's group, or someone else's on the emulator alone.
TEST(GameExitWatch, AStopTheUserAskedForIsNoFailureButAKillFromElsewhereIs) {
  EngineWorld world;
  auto launch_log = world.root() / "launch-7.log";
  write_file(launch_log, "starting\nrunning\n");
  // exec replaces the shell with sleep, so the spawned pid is the process that gets killed.
  auto script = write_script(world.root() / "playing", "exec sleep 60\n");
  struct Case {
    const char* how;
    std::function<void(Sessions&, pid_t)> end;
    bool failed;
    std::string detail;
    std::string log_line;
  } cases[] = {
      {"stop_game", [](Sessions& sessions, pid_t) { ASSERT_TRUE(stop_game(7, sessions)); }, false, "",
       "[INFO] « Zelda » fermé après 2s\n"},
      {"killed by someone else", [](Sessions&, pid_t pid) { ASSERT_EQ(::kill(pid, SIGKILL), 0); }, true,
       "starting\nrunning",
       "[ERROR] « Zelda » s'est arrêté après 2s (Ok(ExitStatus(ExitStatus(137)))) : starting | running\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    std::filesystem::remove(world.data() / "lumavrik.log");
    // An own process group lets stop_game signal the whole group and not just the pid.
    auto child = platform::spawn({.argv = {script.string()}, .group = platform::ProcessGroup::OwnGroup});
    ASSERT_TRUE(child);
    const pid_t pid = child->pid();
    Sessions sessions;
    sessions.insert(7, static_cast<std::uint32_t>(pid));
    RecordingSink events;
    std::vector<std::pair<std::int64_t, std::int64_t>> recorded;
    // game_exit_watch blocks until the child ends, so it runs on its own thread while the case
    // ends the game. The WatchedGame is moved into the lambda's init-capture.
    std::thread watch([&, watched = WatchedGame{std::move(*child), 7, launch_log, "Zelda"}]() mutable {
      game_exit_watch(std::move(watched), sessions, events, elapsed(2, recorded));
    });
    c.end(sessions, pid);
    watch.join();

    auto all = events.events();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].payload,
              (nlohmann::json{{"game_id", 7}, {"secs", 2}, {"failed", c.failed}, {"detail", c.detail}}));
    EXPECT_FALSE(sessions.contains(7));
    auto log = world.app_log_text();
    EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  }
}

TEST(GameExitWatch, ASessionIsStoredInTheLibraryBeforeTheEvent) {
  EngineWorld world;
  // Uses a real library entry because this test keeps the default recorder, which writes to the
  // library.
  auto id = world.add_game(world.game_file("a.bin").string(), "ps1", "Crash");
  auto child = platform::spawn({.argv = {"/bin/true"}});
  ASSERT_TRUE(child);
  Sessions sessions;
  RecordingSink events;
  std::int64_t count_at_event = -1;
  events.on_emit = [&](std::string_view, const nlohmann::json&) {
    // Reads the stored play count at emit time. A value of 1 shows the session reached the library
    // before the event.
    count_at_event = world.game(id).play_count;
  };
  std::vector<std::pair<std::int64_t, std::int64_t>> unused;
  auto seams = elapsed(12, unused);
  // Puts back the default recorder in place of the one from elapsed, so the 12s session goes
  // through the real library write.
  seams.record_session = SupervisionSeams{}.record_session;

  game_exit_watch({std::move(*child), id, world.root() / "none.log", "Crash"}, sessions, events, seams);

  EXPECT_EQ(count_at_event, 1);
  auto game = world.game(id);
  EXPECT_EQ(game.play_time_secs, 12);
  EXPECT_EQ(world.session_count(id), 1);
}

TEST(RecordSession, ALibraryThatCannotBeOpenedIsLoggedAtWarn) {
  EngineWorld world;
  // A directory at the library's path makes opening the library fail, which is the case this test
  // covers.
  std::filesystem::create_directories(world.data() / "library.db");
  record_session_with_retry(3, 25, "Metroid");
  auto log = world.app_log_text();
  EXPECT_NE(log.find("[WARN] Session de jeu de « Metroid » (25s) non enregistrée : "), std::string::npos)
      << log;
}

// The library held by another connection's write transaction (a scan's) until the test lets it go.
class HeldLibrary {
 public:
  HeldLibrary() {
    auto db = library::open_library();
    EXPECT_TRUE(db) << db.error();
    if (!db) return;
    // BEGIN IMMEDIATE takes the write lock at once and keeps it until release commits.
    EXPECT_TRUE(db->execute_batch("BEGIN IMMEDIATE"));
    db_.emplace(std::move(*db));
  }
  void release() {
    if (!db_) return;
    EXPECT_TRUE(db_->execute_batch("COMMIT"));
    db_.reset();
  }

 private:
  std::optional<library::Database> db_;
};

// SQLite gives up on the lock at once: each try fails busy without waiting.
SessionRetry on(const JumpingClock& clock) {
  return {.clock = &clock, .busy_timeout = 0ms};
}

TEST(RecordSession, WaitsOutALibraryHeldBusyByAScan) {
  EngineWorld world;
  auto id = world.add_game(world.game_file("a.bin").string(), "ps1", "Crash");
  HeldLibrary scan;
  JumpingClock clock;
  std::vector<std::chrono::nanoseconds> pauses;
  // Each pause the retry asks for comes here instead of sleeping. The first pause checks that
  // nothing was written yet and then frees the lock, so the next try succeeds.
  clock.on_wait = [&](std::chrono::nanoseconds pause) {
    pauses.push_back(pause);
    EXPECT_EQ(world.session_count(id), 0);
    scan.release();
  };

  record_session_with_retry(id, 42, "Crash", on(clock));

  // A single 1s pause means the retry waited once and then succeeded.
  EXPECT_EQ(pauses, std::vector<std::chrono::nanoseconds>{1s});
  EXPECT_EQ(world.session_count(id), 1);
  auto game = world.game(id);
  EXPECT_EQ(game.play_count, 1);
  EXPECT_EQ(game.play_time_secs, 42);
  EXPECT_EQ(world.app_log_text().find("[WARN]"), std::string::npos);
}

TEST(RecordSession, GivesUpOnALibraryBusyForAMinuteAndSaysSo) {
  EngineWorld world;
  auto id = world.add_game(world.game_file("a.bin").string(), "ps1", "Crash");
  HeldLibrary scan;
  JumpingClock clock;
  const auto start = clock.now();

  record_session_with_retry(id, 42, "Crash", on(clock));

  // The jumping clock adds up the pauses, so the retry gave up after 59 to 60 seconds of waiting
  // on the lock.
  EXPECT_GE(clock.now() - start, 59s);
  EXPECT_LE(clock.now() - start, 60s);
  scan.release();
  EXPECT_EQ(world.session_count(id), 0);
  auto log = world.app_log_text();
  EXPECT_NE(log.find("[WARN] Session de jeu de « Crash » (42s) non enregistrée : database is locked"),
            std::string::npos)
      << log;
}

TEST(ExitCodeText, DecimalUnlessTheHighBitIsSet) {
  EXPECT_EQ(exit_code_text(1), "exit code: 1");
  EXPECT_EQ(exit_code_text(137), "exit code: 137");
  // This code has its high bit set, so it is written in lowercase hex rather than as a negative
  // decimal.
  EXPECT_EQ(exit_code_text(static_cast<int>(0xC0000005u)), "exit code: 0xc0000005");
}

}  // namespace
}  // namespace lumavrik::engines
