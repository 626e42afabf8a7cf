/*
 * Tests how a stored game row is read into a Game and how a Game is written as JSON. Rows are
 * inserted into a fresh database in a temporary folder, read back with get_game, and checked
 * member by member. The JSON tests build Game values directly and compare the exact compact text,
 * parts of the pretty text, and the array made from a vector of games.
 */
#include "library/game.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library/store.hpp"
#include "library/test_files.hpp"

namespace lumavrik::library {
namespace {

using namespace std::string_literals;

using testing::TempFolder;

TEST(Game, TagsColumnReadsAsListOrEmpty) {
  // A tags column is read only when its whole text is a JSON array of strings, with trailing
  // whitespace allowed. A trailing comma, a number, a nested array, a null member, a leading
  // byte-order mark, or a NUL followed by more text all read as no tags.
  struct Case {
    std::optional<std::string> column;  // nullopt: NULL
    std::vector<std::string> tags;
  } cases[] = {
      {std::nullopt, {}},
      {"[]", {}},
      {"rpg", {}},
      {R"(["a"],)", {}},
      {R"(["a", 1])", {}},
      {R"([["a"]])", {}},
      {R"(["a",null])", {}},
      {"\xEF\xBB\xBF[\"a\"]", {}},
      {"[\"a\"]\0[\"b\"]"s, {}},
      {"[\"a\",\"b\"] \n\r\t", {"a", "b"}},
      {R"(["\u00e9", " x "])", {"\u00E9", " x "}},  // taken as stored, no tag rule
  };
  TempFolder dir;
  auto db = open_db(dir / "library.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute_batch("INSERT INTO games (path, system, title) VALUES ('/a', 'ds', 'A')"));
  for (const auto& c : cases) {
    // The UPDATE has no WHERE, so each case overwrites the tags of the one row inserted above.
    auto set = db->prepare("UPDATE games SET tags = ?1");
    ASSERT_TRUE(set->bind(1, c.column));
    ASSERT_TRUE(set->run());
    auto game = get_game(*db, 1);
    // Both the read and the game it finds must be there before the tags can be compared.
    ASSERT_TRUE(game && *game) << c.column.value_or("NULL");
    EXPECT_EQ((*game)->tags, c.tags) << c.column.value_or("NULL");
  }
}

TEST(Game, FlagsAreTrueWhenNotZero) {
  TempFolder dir;
  auto db = open_db(dir / "library.db");
  // The values 2 and -1 show that any nonzero integer reads as true, not only 1.
  ASSERT_TRUE(db->execute_batch(
      "INSERT INTO games (path, system, title, favorite, missing, metadata_checked, title_locked) "
      "VALUES ('/a', 'ds', 'A', 2, 0, -1, 0)"));
  auto game = get_game(*db, 1);
  ASSERT_TRUE(game && *game);
  EXPECT_TRUE((*game)->favorite);
  EXPECT_FALSE((*game)->missing);
  EXPECT_TRUE((*game)->metadata_checked);
  EXPECT_FALSE((*game)->title_locked);
}

// Every member is set, so the compact test checks every key. The path has a quote and an é, the
// notes have a newline and a control byte, and the play time is negative, so escaping and signed
// numbers are both exercised.
Game full_game() {
  return Game{.id = 7,
              .path = "/g/Caf\u00E9 \"1\".iso",
              .system = "gamecube_wii",
              .title = "Caf\u00E9",
              .cover_path = "/c/7.jpg",
              .metadata_checked = true,
              .favorite = false,
              .play_count = 2,
              .play_time_secs = -5,
              .last_played = 1700000000,
              .added_at = 1600000000,
              .kind = "gamecube",
              .game_id = "GALE01",
              .size_bytes = 1459978240,
              .missing = false,
              .title_locked = true,
              .rating = 5,
              .notes = "line\nbreak\x01",
              .tags = {"a", "b"},
              .launch_args = "--x",
              .year = 2001,
              .genres = "Action",
              .developer = "Dev",
              .summary = "Sum",
              .resolution = "1080p"};
}

TEST(Game, CompactJsonHasEveryKeyInOrder) {
  EXPECT_EQ(
      game_json_compact(full_game()),
      R"({"id":7,"path":"/g/Café \"1\".iso","system":"gamecube_wii","title":"Café","cover_path":"/c/7.jpg",)"
      R"("metadata_checked":true,"favorite":false,"play_count":2,"play_time_secs":-5,"last_played":1700000000,)"
      R"("added_at":1600000000,"kind":"gamecube","game_id":"GALE01","size_bytes":1459978240,"missing":false,)"
      R"("title_locked":true,"rating":5,"notes":"line\nbreak\u0001","tags":["a","b"],"launch_args":"--x",)"
      R"("year":2001,"genres":"Action","developer":"Dev","summary":"Sum","resolution":"1080p"})");
}

TEST(Game, AbsentValuesAreWrittenAsNull) {
  const Game bare{.id = 1, .path = "/p", .system = "ds", .title = "T"};
  // Unset optional members print null, while counts and flags print 0 or false and the tags print
  // an empty array.
  EXPECT_EQ(
      game_json_compact(bare),
      R"({"id":1,"path":"/p","system":"ds","title":"T","cover_path":null,"metadata_checked":false,)"
      R"("favorite":false,"play_count":0,"play_time_secs":0,"last_played":null,"added_at":0,"kind":null,)"
      R"("game_id":null,"size_bytes":null,"missing":false,"title_locked":false,"rating":0,"notes":null,)"
      R"("tags":[],"launch_args":null,"year":null,"genres":null,"developer":null,"summary":null,)"
      R"("resolution":null})");
}

TEST(Game, PrettyJsonIndentsByTwoAndPutsTagsOnLines) {
  const std::string pretty = game_json_pretty(full_game());
  EXPECT_TRUE(pretty.starts_with("{\n  \"id\": 7,\n  \"path\": \"/g/Caf\u00E9 \\\"1\\\".iso\",\n")) << pretty;
  EXPECT_NE(pretty.find("\n  \"tags\": [\n    \"a\",\n    \"b\"\n  ],\n"), std::string::npos) << pretty;
  EXPECT_TRUE(pretty.ends_with("\n  \"resolution\": \"1080p\"\n}")) << pretty;
  // A default Game still writes its tags as an empty array on a single line.
  EXPECT_NE(game_json_pretty(Game{}).find("\"tags\": [],"), std::string::npos);
  // Both forms read back to the same value.
  EXPECT_EQ(nlohmann::json::parse(pretty), nlohmann::json::parse(game_json_compact(full_game())));
}

TEST(Game, ListsConvertToArraysOfRecords) {
  const nlohmann::ordered_json none = std::vector<Game>{};
  EXPECT_EQ(none.dump(2), "[]");
  // Each Game converts to an ordered object, so the first record keeps the id-first key order.
  const nlohmann::ordered_json two = std::vector<Game>{Game{.id = 1}, Game{.id = 2}};
  EXPECT_TRUE(two.dump(2).starts_with("[\n  {\n    \"id\": 1,\n    \"path\": \"\",")) << two.dump(2);
  EXPECT_EQ(two[1]["id"], 2);
}

}  // namespace
}  // namespace lumavrik::library
