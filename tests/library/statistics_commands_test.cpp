// Play statistics of statistics_commands.cpp.
#include "library/statistics_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <thread>

#include "library/database.hpp"
#include "support/library_fixture.hpp"
#include "support/sqlite_wait_gate.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::library {
namespace {

using lumavrik::library_fixture::add_game;
using lumavrik::library_fixture::exec_sql;
using lumavrik::library_fixture::FixedClock;
using lumavrik::testing::TempHome;

// Inserts a play_sessions row directly with SQL, so each test sets started_at and secs exactly.
void add_session(std::int64_t game_id, std::int64_t started_at, std::int64_t secs) {
  exec_sql(fmt::format("INSERT INTO play_sessions (game_id, started_at, secs) VALUES ({}, {}, {})", game_id,
                       started_at, secs));
}

TEST(PlayStatistics, GameSessionsAnswersTheTwentyLatestNewestFirst) {
  TempHome home;
  auto id = add_game("/g/a.gba");
  // i * 7 % 25 takes every value from 0 to 24 once, because 7 and 25 share no factor, so the 25
  // start times 1000..3400 are all different but are entered out of order; secs is the loop index.
  for (int i = 0; i < 25; ++i) add_session(id, 1000 + i * 7 % 25 * 100, i);
  // This session belongs to another game id and is later than all the others, so it must not
  // appear in the answer.
  add_session(id + 1, 999999, 5);
  auto sessions = game_sessions(id);
  ASSERT_TRUE(sessions) << sessions.error();
  ASSERT_EQ(sessions->size(), 20u);
  EXPECT_EQ((*sessions)[0].started_at, 1000 + 24 * 100);
  // The twenty newest sessions are at offsets 24 down to 5, so the last one answered starts at
  // 1500 and the five oldest are left out.
  EXPECT_EQ((*sessions)[19].started_at, 1000 + 5 * 100);
  // The newest start, 3400, needs i * 7 % 25 = 24, which holds for i = 7 (49 % 25 = 24);
  // multiplying by 18 undoes the 7 modulo 25, so 24 * 18 % 25 gives that 7 as the expected secs.
  EXPECT_EQ(play_session_json((*sessions)[0]).dump(),
            fmt::format(R"({{"started_at":3400,"secs":{}}})", 24 * 18 % 25));
  // An id with no sessions answers an empty list, not an error.
  EXPECT_TRUE(game_sessions(id + 7)->empty());
}

TEST(PlayStatistics, PlaytimeByDaySumsSessionsPerUtcDaySinceTheCutOff) {
  TempHome home;
  const std::int64_t day = 86'400;
  const std::int64_t now = 20'000 * day + 3600;  // 2024-10-04 01:00 UTC
  FixedClock clock(now);
  auto visible = add_game("/g/a.gba");
  auto hidden = add_game("/g/b.gba");
  exec_sql(fmt::format("UPDATE games SET hidden = 1 WHERE id = {}", hidden));
  // 2'592'000 seconds is 30 * 86'400, thirty days.
  add_session(visible, now - 2'592'000, 10);      // exactly at the default cut-off
  add_session(visible, now - 2'592'000 - 1, 99);  // one second before it
  add_session(visible, now - 3600, 20);           // the current day, 00:00
  // The expected 50 for this day is the visible 20 plus this 30, so hiding a game keeps its
  // sessions in the daily totals.
  add_session(hidden, now - 1, 30);               // same day, a hidden game's session
  add_session(visible, now - 3 * day, 40);

  struct Case {
    std::optional<std::int64_t> days;
    std::vector<DayTotal> totals;
  };
  // With 3 days the cut-off falls exactly on the 40-second session. Zero and negative counts give
  // nothing, and so does the smallest int64. The largest int64 must reach back past every session
  // without wrapping. That range also takes in the 99 seconds, which fall on the same day as the
  // 10 and make 109.
  const std::vector<Case> cases = {
      {std::nullopt, {{"2024-09-04", 10}, {"2024-10-01", 40}, {"2024-10-04", 50}}},
      {3, {{"2024-10-01", 40}, {"2024-10-04", 50}}},
      {0, {}},
      {-1, {}},
      {std::numeric_limits<std::int64_t>::max(),
       {{"2024-09-04", 109}, {"2024-10-01", 40}, {"2024-10-04", 50}}},
      {std::numeric_limits<std::int64_t>::min(), {}},
  };
  for (const auto& c : cases) {
    auto totals = playtime_by_day(c.days, clock);
    ASSERT_TRUE(totals) << totals.error();
    // The day count, or null, is printed so a failing case can be told apart.
    EXPECT_EQ(*totals, c.totals) << (c.days ? std::to_string(*c.days) : "null");
  }
}

TEST(PlayStatistics, AnEmptyLibraryHasZeroStatistics) {
  TempHome home;
  auto stats = library_stats();
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(library_stats_json(*stats).dump(),
            R"({"total":0,"favorites":0,"missing":0,"play_time_secs":0,"total_size_bytes":0,)"
            R"("by_system":[],"top_played":[],"time_by_system":[]})");
}

// Another connection holds the whole file for a moment (as one that checkpoints while it closes
// does): the statistics wait for it like any write, and their own connection, set up like any
// other, leaves the log to a later checkpoint instead of taking the file for itself as it closes.
TEST(PlayStatistics, StatisticsWaitForAConnectionThatHoldsTheLibrary) {
  TempHome home;
  testing::SqliteWaitGate gate;
  add_game("/g/a.gba");
  add_game("/g/b.gba");
  auto file = library_path();
  ASSERT_TRUE(file) << file.error();
  // The test opens a second connection to the same file, apart from the one the statistics use.
  auto opened = Database::open(*file, Database::kReadWrite | Database::kNoMutex);
  ASSERT_TRUE(opened) << opened.error();
  std::optional<Database> holder(std::move(*opened));
  // The holder's own close does not checkpoint, so the write-ahead log is still there for the
  // check at the end.
  sqlite3_db_config(holder->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // In this mode the connection keeps the lock its write took until it closes.
  ASSERT_TRUE(holder->execute_batch(
      "PRAGMA locking_mode=EXCLUSIVE; BEGIN IMMEDIATE; UPDATE games SET favorite = 1; COMMIT;"));
  // Let go once the statistics wait for it.
  std::thread release([&] {
    // This waits until the gate sees the statistics waiting for the lock, then closes the holder,
    // which releases its exclusive lock.
    EXPECT_TRUE(gate.waiting.wait());
    holder.reset();
  });
  auto stats = library_stats();
  // The thread is joined before the checks, so the holder is closed by then.
  release.join();
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->total, 2u);
  // Two favorites show that the statistics read the update the holder committed.
  EXPECT_EQ(stats->favorites, 2u);
  // The -wal file is still present, so the statistics connection did not checkpoint the log away
  // as it closed.
  EXPECT_TRUE(std::filesystem::exists(file->string() + "-wal"));
}

TEST(PlayStatistics, StatisticsCountVisibleGamesOnly) {
  TempHome home;
  // Equal play times keep title order; a system whose games never ran is listed with 0.
  struct Row {
    const char* title;
    const char* system;
    int play_time;
    int favorite;
    int missing;
    const char* size;
    int hidden;
  };
  for (const auto& row :
       {Row{"Echo", "snes", 300, 1, 0, "100", 0}, Row{"alpha", "snes", 300, 0, 1, "NULL", 0},
        Row{"Bravo", "gba", 500, 1, 0, "50", 0}, Row{"Delta", "nes", 0, 0, 0, "-5", 0},
        Row{"Golf", "gba", 10, 0, 0, "1", 0}, Row{"Foxtrot", "gba", 20, 0, 0, "1", 0},
        Row{"Hotel", "gba", 30, 0, 0, "1", 0}, Row{"Ghost", "ps2", 9999, 1, 1, "7", 1}}) {
    auto id = add_game(std::string("/g/") + row.title, row.system, row.title);
    exec_sql(
        fmt::format("UPDATE games SET play_time_secs = {}, favorite = {}, missing = {}, size_bytes = {}, "
                    "hidden = {} WHERE id = {}",
                    row.play_time, row.favorite, row.missing, row.size, row.hidden, id));
  }
  auto stats = library_stats();
  ASSERT_TRUE(stats) << stats.error();
  // Play time is 300+300+500+0+10+20+30 = 1160. Size is 100+50-5+1+1+1 = 148: NULL is skipped and
  // the negative value is added as stored. Ghost is hidden and counts nowhere. alpha comes before
  // Echo even though 'E' sorts first in byte order, so ties go by title ignoring case. Only five
  // games are kept, so Golf's 10 is left out.
  EXPECT_EQ(library_stats_json(*stats).dump(),
            R"({"total":7,"favorites":2,"missing":1,"play_time_secs":1160,"total_size_bytes":148,)"
            R"("by_system":[["gba",4],["nes",1],["snes",2]],)"
            R"("top_played":[["Bravo",500],["alpha",300],["Echo",300],["Hotel",30],["Foxtrot",20]],)"
            R"("time_by_system":[["gba",560],["nes",0],["snes",600]]})");
}

TEST(PlayStatistics, SumsSaturateInsteadOfWrappingAround) {
  TempHome home;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  for (const auto* title : {"A", "B"}) {
    auto id = add_game(std::string("/g/") + title, "gba", title);
    // Both games hold the largest int64 in both columns, so any sum of the two would overflow.
    exec_sql(fmt::format("UPDATE games SET play_time_secs = {0}, size_bytes = {0} WHERE id = {1}", kMax, id));
  }
  auto stats = library_stats();
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->play_time_secs, kMax);
  EXPECT_EQ(stats->total_size_bytes, kMax);
  ASSERT_EQ(stats->time_by_system.size(), 1u);
  // Both games are gba, so the per-system sum hits the same limit and must saturate too.
  EXPECT_EQ(stats->time_by_system[0].second, kMax);
}

}  // namespace
}  // namespace lumavrik::library
