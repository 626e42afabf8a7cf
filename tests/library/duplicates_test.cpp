// Duplicate groups of duplicates.cpp.
#include "library/duplicates.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "library/database.hpp"
#include "library/store.hpp"
#include "library/titles.hpp"
#include "support/library_fixture.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::library {
namespace {

using lumavrik::library_fixture::add_game;
using lumavrik::library_fixture::exec_sql;
using lumavrik::library_fixture::query_text;
using lumavrik::testing::TempHome;

TEST(Duplicates, DuplicatesGroupByGameIdOrByTitleWithoutItsArticle) {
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
TEST(Duplicates, DuplicatesReadInSharesAnswerAsOneReader) {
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

TEST(Duplicates, DuplicatesOfFewGamesInManySharesAnswerAsOneReader) {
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
TEST(Duplicates, DuplicateTitlesKeyAsTheirComparisonForm) {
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
