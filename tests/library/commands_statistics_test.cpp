// Play statistics and duplicate groups of commands.cpp.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

#include "library/commands.hpp"
#include "library/database.hpp"
#include "library/store.hpp"
#include "library/titles.hpp"
#include "support/library_fixture.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::library {
namespace {

using lumavrik::library_fixture::add_game;
using lumavrik::library_fixture::exec_sql;
using lumavrik::library_fixture::FixedClock;
using lumavrik::library_fixture::query_text;
using lumavrik::testing::TempHome;

void add_session(std::int64_t game_id, std::int64_t started_at, std::int64_t secs) {
  exec_sql(fmt::format("INSERT INTO play_sessions (game_id, started_at, secs) VALUES ({}, {}, {})", game_id,
                       started_at, secs));
}

TEST(PlayStatistics, GameSessionsAnswersTheTwentyLatestNewestFirst) {
  TempHome home;
  auto id = add_game("/g/a.gba");
  for (int i = 0; i < 25; ++i) add_session(id, 1000 + i * 7 % 25 * 100, i);
  add_session(id + 1, 999999, 5);
  auto sessions = game_sessions(id);
  ASSERT_TRUE(sessions) << sessions.error();
  ASSERT_EQ(sessions->size(), 20u);
  EXPECT_EQ((*sessions)[0].started_at, 1000 + 24 * 100);
  EXPECT_EQ((*sessions)[19].started_at, 1000 + 5 * 100);
  EXPECT_EQ(play_session_json((*sessions)[0]).dump(),
            fmt::format(R"({{"started_at":3400,"secs":{}}})", 24 * 18 % 25));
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
  add_session(visible, now - 2'592'000, 10);      // exactly at the default cut-off
  add_session(visible, now - 2'592'000 - 1, 99);  // one second before it
  add_session(visible, now - 3600, 20);           // the current day, 00:00
  add_session(hidden, now - 1, 30);               // same day, a hidden game's session
  add_session(visible, now - 3 * day, 40);

  struct Case {
    std::optional<std::int64_t> days;
    std::vector<DayTotal> totals;
  };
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
  add_game("/g/a.gba");
  add_game("/g/b.gba");
  auto file = library_path();
  ASSERT_TRUE(file) << file.error();
  auto opened = Database::open(*file, Database::kReadWrite | Database::kNoMutex);
  ASSERT_TRUE(opened) << opened.error();
  std::optional<Database> holder(std::move(*opened));
  sqlite3_db_config(holder->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // In this mode the connection keeps the lock its write took until it closes.
  ASSERT_TRUE(holder->execute_batch(
      "PRAGMA locking_mode=EXCLUSIVE; BEGIN IMMEDIATE; UPDATE games SET favorite = 1; COMMIT;"));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.reset();
  });
  auto stats = library_stats();
  release.join();
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->total, 2u);
  EXPECT_EQ(stats->favorites, 2u);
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
    exec_sql(fmt::format("UPDATE games SET play_time_secs = {0}, size_bytes = {0} WHERE id = {1}", kMax, id));
  }
  auto stats = library_stats();
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->play_time_secs, kMax);
  EXPECT_EQ(stats->total_size_bytes, kMax);
  ASSERT_EQ(stats->time_by_system.size(), 1u);
  EXPECT_EQ(stats->time_by_system[0].second, kMax);
}

TEST(PlayStatistics, DuplicatesGroupByGameIdOrByTitleWithoutItsArticle) {
  TempHome home;
  struct Row {
    const char* path;
    const char* system;
    const char* title;
    const char* game_id;
    int hidden;
  };
  for (const auto& row : {
           Row{"/1", "snes", "The Legend", "NULL", 0},
           Row{"/2", "snes", "legend", "NULL", 0},
           Row{"/3", "gba", "Legend", "NULL", 0},  // another system
           Row{"/4", "ps2", "One", "'SLUS_200.01'", 0},
           Row{"/5", "ps2", "Two", "'SLUS_200.01'", 0},
           Row{"/6", "ps1", "Three", "'SLUS_200.01'", 0},  // same id, other system
           Row{"/7", "snes", "Legend", "'X'", 0},          // has an id: never grouped by title
           Row{"/8", "snes", "LEGEND", "NULL", 1},         // hidden
           Row{"/9", "snes", "Solo", "''", 0},             // an empty id groups by title
           Row{"/10", "snes", "la solo", "NULL", 0},
           Row{"/11", "nes", "ÉTOILE × Château", "NULL", 0},  // accented capitals, and a sign that is none
           Row{"/12", "nes", "Les étoile × château", "NULL", 0},
           Row{"/13", "nes", "étoile ÷ château", "NULL", 0},  // another sign: another game
           Row{"/14", "gb", "ŁÓDŹ Ÿ", "NULL", 0},             // letters past Latin-1
           Row{"/15", "gb", "łódź ÿ", "NULL", 0},
       }) {
    auto id = add_game(row.path, row.system, row.title);
    exec_sql(
        fmt::format("UPDATE games SET game_id = {}, hidden = {} WHERE id = {}", row.game_id, row.hidden, id));
  }
  exec_sql(
      "UPDATE games SET notes = 'ligne' || char(10) || '\"fin\"', tags = '[\"a\"]', size_bytes = 7 WHERE "
      "path = '/5'");
  auto groups = find_duplicates();
  ASSERT_TRUE(groups) << groups.error();
  auto db = open_library();
  ASSERT_TRUE(db) << db.error();
  std::vector<std::vector<std::string>> paths;
  for (const auto& group : nlohmann::json::parse(groups->text())) {
    paths.emplace_back();
    for (const auto& game : group) paths.back().push_back(game["path"]);
  }
  EXPECT_EQ(paths, (std::vector<std::vector<std::string>>{
                       {"/4", "/5"}, {"/14", "/15"}, {"/12", "/11"}, {"/2", "/1"}, {"/10", "/9"}}));
  // Each game exactly as its record writes it.
  auto record = [&](std::string_view path) {
    auto id = std::stoll(query_text(fmt::format("SELECT id FROM games WHERE path = '{}'", path)));
    auto game = get_game(*db, id);
    EXPECT_TRUE(game && *game);
    return game_json_compact(**game);
  };
  EXPECT_EQ(groups->text(),
            fmt::format("[[{},{}],[{},{}],[{},{}],[{},{}],[{},{}]]", record("/4"), record("/5"),
                        record("/14"), record("/15"), record("/12"), record("/11"), record("/2"),
                        record("/1"), record("/10"), record("/9")));
}

// The answer as one connection reading the list in title order would build it: the groups by key,
// bytewise, each in the list's order, each game as its record writes it.
std::string duplicates_read_one_by_one() {
  auto db = open_library();
  EXPECT_TRUE(db) << db.error();
  auto listed = db->prepare("SELECT id FROM games WHERE hidden = 0 ORDER BY title COLLATE NOCASE, id");
  EXPECT_TRUE(listed);
  std::map<std::string, std::vector<std::int64_t>> groups;
  std::vector<std::int64_t> ids;
  while (listed->step().value_or(false)) ids.push_back(*listed->column_int(0));
  std::map<std::int64_t, Game> games;
  for (auto id : ids) {
    auto game = get_game(*db, id);
    EXPECT_TRUE(game && *game);
    const Game& g = games.emplace(id, **game).first->second;
    const bool by_id = g.game_id && !g.game_id->empty();
    const std::string& system = g.system;
    groups[by_id ? "id:" + system + ":" + *g.game_id
                 : "title:" + system + ":" + strip_leading_article(g.title)]
        .push_back(id);
  }
  std::string out = "[";
  for (const auto& [key, members] : groups) {
    if (members.size() < 2) continue;
    if (out.size() > 1) out += ',';
    out += '[';
    for (std::size_t i = 0; i < members.size(); ++i)
      out += (i > 0 ? "," : "") + game_json_compact(games.at(members[i]));
    out += ']';
  }
  return out + "]";
}

// Shares of the row ids read side by side, each by its own connection, must come together into the
// very answer one reader gives: groups whose games lie in several shares, groups within one share,
// shares without any game, hidden and missing games, ids far apart.
TEST(PlayStatistics, DuplicatesReadInSharesAnswerAsOneReader) {
  TempHome home;
  std::string sql = "BEGIN;";
  auto insert = [&](std::int64_t id, std::string_view system, std::string_view title,
                    std::string_view game_id, int hidden, int missing) {
    sql += fmt::format(
        "INSERT INTO games (id, path, system, title, game_id, hidden, missing, notes, size_bytes, "
        "play_time_secs) "
        "VALUES ({0}, '/g/{0}', '{1}', '{2}', {3}, {4}, {5}, 'n\"{0}', {0}, {6});",
        id, system, title, game_id, hidden, missing, id % 7);
  };
  const char* systems[] = {"snes", "gba", "ps2", "nes"};
  for (int i = 0; i < 120; ++i) {
    const char* system = systems[i % 4];
    const auto title = fmt::format("Légende {}", i % 40);
    // The same title in two far shares, once with an article and in capitals.
    insert(1 + i * 1000, system, title, "NULL", 0, i % 9 == 0);
    insert(300'000 + i * 997, system, i % 2 ? "The " + title : "LA " + title, "NULL", i % 11 == 0, 0);
    // Disc ids shared by neighbours, and one across the last share.
    insert(600'000 + i * 13, "ps2", fmt::format("Disc {}", i), fmt::format("'SLUS_{:03}'", i / 2), 0, 0);
    if (i % 10 == 0) insert(900'000 + i, "ps2", "Late", fmt::format("'SLUS_{:03}'", i / 2), 0, 0);
    // A title also held by a game with an id: never grouped with it.
    if (i % 6 == 0) insert(700'000 + i, system, title, "'X'", 0, 0);
  }
  exec_sql(sql + "COMMIT;");

  const std::string expected = duplicates_read_one_by_one();
  ASSERT_GT(std::count(expected.begin(), expected.end(), '['), 100);
  for (std::size_t readers : {1, 2, 3, 4, 7, 0}) {
    auto found = find_duplicates({.readers = readers});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->text(), expected) << readers << " readers";
  }
}

TEST(PlayStatistics, DuplicatesOfFewGamesInManySharesAnswerAsOneReader) {
  TempHome home;
  for (std::size_t readers : {1, 4})
    EXPECT_EQ(find_duplicates({.readers = readers})->text(), "[]") << "empty library, " << readers;
  exec_sql(
      "INSERT INTO games (id, path, system, title) VALUES (3, '/a', 'gba', 'Zed'), (1000000, '/b', 'gba', "
      "'zed'),"
      " (1000001, '/c', 'gba', 'Other');");
  const std::string expected = duplicates_read_one_by_one();
  EXPECT_NE(expected, "[]");
  for (std::size_t readers : {1, 4, 9}) EXPECT_EQ(find_duplicates({.readers = readers})->text(), expected);
}

}  // namespace

// Titles lower-cased on the way without ICU must come out as strip_leading_article gives them: each
// title falls into one group with its comparison form.
TEST(PlayStatistics, DuplicateTitlesKeyAsTheirComparisonForm) {
  TempHome home;
  const std::vector<std::string> titles = {
      "The Legend of Zelda", "Les Misérables",  "LA ISLA", "A Boy and His Blob",
      "ÉCOLE DES FANS",      "L'Odyssée",       "Thesis",  "ÀÉÎÕÜ ÇÑØ Þ",
      "Le Château d'Ys",     "ŒUVRE",           "ΣΊΣΥΦΟΣ", "İstanbul",
      "ÅNGSTRÖM × ½",        "The  Two Spaces", "Straße",  "ÿ und Ÿ",
  };
  for (std::size_t i = 0; i < titles.size(); ++i) {
    add_game(fmt::format("/a/{}", i), "snes", titles[i]);
    add_game(fmt::format("/b/{}", i), "snes", strip_leading_article(titles[i]));
  }
  auto groups = find_duplicates();
  ASSERT_TRUE(groups) << groups.error();
  std::multiset<std::multiset<std::string>> found, expected;
  for (const auto& group : nlohmann::json::parse(groups->text())) {
    std::multiset<std::string> paths;
    for (const auto& game : group) paths.insert(game["path"].get<std::string>());
    found.insert(paths);
  }
  for (std::size_t i = 0; i < titles.size(); ++i)
    expected.insert({fmt::format("/a/{}", i), fmt::format("/b/{}", i)});
  EXPECT_EQ(found, expected);
}

}  // namespace lumavrik::library
