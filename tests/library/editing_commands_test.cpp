// The editing commands of editing_commands.cpp.
#include "library/editing_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "support/library_fixture.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::library {
namespace {

using lumavrik::library_fixture::add_game;
using lumavrik::library_fixture::exec_sql;
using lumavrik::library_fixture::query_text;
using lumavrik::testing::TempHome;
using lumavrik::testing::write_file;

std::string column_of(std::int64_t id, std::string_view column) {
  return query_text(fmt::format("SELECT {} FROM games WHERE id = {}", column, id));
}

// Values past either end are clamped rather than refused: 9 is stored as "5" and -2 as "0", while
// 0, 3 and 5 pass unchanged. Each call answers success, so only the stored column shows the
// clamping.
TEST(LibraryEditing, TheRatingIsKeptBetweenZeroAndFive) {
  TempHome home;
  auto id = add_game("/g/a.gba");
  for (auto [sent, stored] : {std::pair{9, "5"}, {-2, "0"}, {3, "3"}, {0, "0"}, {5, "5"}}) {
    ASSERT_TRUE(set_rating(id, sent));
    EXPECT_EQ(column_of(id, "rating"), stored) << sent;
  }
}

// Trimming takes in the no-break space U+00A0 and the tab, not just ASCII spaces. A title made
// only of such spaces, including the ideographic space U+3000, is refused and the earlier title
// stays.
TEST(LibraryEditing, RenamingTrimsTheTitleAndLocksIt) {
  TempHome home;
  auto id = add_game("/g/a.gba", "gba", "Old");
  ASSERT_TRUE(rename_game(id, "  \u00a0New Name\t "));
  EXPECT_EQ(column_of(id, "title"), "New Name");
  EXPECT_EQ(column_of(id, "title_locked"), "1");

  auto blank = rename_game(id, " \t\n\u00a0\u3000");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Le titre ne peut pas être vide");
  EXPECT_EQ(column_of(id, "title"), "New Name");
}

TEST(LibraryEditing, ABlankTitleIsRefusedBeforeTheLibraryIsOpened) {
  TempHome home;
  // XDG_DATA_HOME is pointed at a plain file, so opening the library must fail. The blank title
  // still gets its own error, which shows the check runs first. A real title reaches the open and
  // fails with a different message.
  write_file(home.root() / "not-a-folder", "x");
  ::setenv("XDG_DATA_HOME", (home.root() / "not-a-folder").c_str(), 1);
  auto blank = rename_game(1, "   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Le titre ne peut pas être vide");
  auto named = rename_game(1, "Title");
  ASSERT_FALSE(named);
  EXPECT_NE(named.error(), "Le titre ne peut pas être vide");
}

// Each of the three commands takes the same optional text and follows the same rule. Outer
// whitespace, including the em space U+2003, is trimmed, while inner line feeds and tabs are kept.
// Nothing, an empty string and a whitespace-only string are all stored as SQL NULL.
TEST(LibraryEditing, OptionalTextsAreStoredTrimmedOrAsNothing) {
  TempHome home;
  auto id = add_game("/g/a.gba");
  struct Command {
    // One function pointer type fits set_notes, set_launch_args and set_game_resolution, so one
    // loop checks all three.
    Status (*set)(std::int64_t, const std::optional<std::string>&);
    const char* column;
  };
  struct Case {
    std::optional<std::string> sent;
    const char* stored;
  };
  for (auto [set, column] : {Command{set_notes, "notes"}, Command{set_launch_args, "launch_args"},
                             Command{set_game_resolution, "resolution"}}) {
    for (const auto& [sent, stored] :
         {Case{"  line one\n\tline two \u2003", "line one\n\tline two"}, Case{std::nullopt, "NULL"},
          Case{"x", "x"}, Case{"", "NULL"}, Case{" \n\t\u00a0", "NULL"}}) {
      ASSERT_TRUE(set(id, sent));
      EXPECT_EQ(column_of(id, column), stored) << column << " " << sent.value_or("(null)");
    }
  }
}

// Tags are trimmed and kept in first-seen order. " RPG " then "rpg" keeps only "RPG", yet "Été"
// and "été" are both kept. The returned list is what gets stored as a JSON array.
TEST(LibraryEditing, TagsAreStoredNormalisedAndAnEmptyListAsNothing) {
  TempHome home;
  auto id = add_game("/g/a.gba");
  auto kept = set_tags(id, {" RPG ", "rpg", "Co-op", "\u00c9t\u00e9", "\u00e9t\u00e9"});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, (std::vector<std::string>{"RPG", "Co-op", "\u00c9t\u00e9", "\u00e9t\u00e9"}));
  EXPECT_EQ(column_of(id, "tags"), "[\"RPG\",\"Co-op\",\"\u00c9t\u00e9\",\"\u00e9t\u00e9\"]");

  // An empty list and a list of only blanks both store NULL and return an empty list.
  for (const auto& blank : {std::vector<std::string>{}, std::vector<std::string>{" ", "\t"}}) {
    auto none = set_tags(id, blank);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(column_of(id, "tags"), "NULL");
  }
}

// Hiding an already hidden game still succeeds. unhide_all_games returns how many games it unhid:
// 1 the first time, then 0.
TEST(LibraryEditing, AHiddenGameLeavesTheListUntilEveryGameIsUnhidden) {
  TempHome home;
  auto a = add_game("/g/a.gba", "gba", "A");
  add_game("/g/b.gba", "gba", "B");
  ASSERT_TRUE(hide_game(a));
  ASSERT_TRUE(hide_game(a));
  auto listed = list_games();
  ASSERT_TRUE(listed);
  auto games = nlohmann::json::parse(listed->text());
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0]["title"], "B");

  EXPECT_EQ(unhide_all_games(), 1u);
  EXPECT_EQ(unhide_all_games(), 0u);
  EXPECT_EQ(nlohmann::json::parse(list_games()->text()).size(), 2u);
}

// Only play_sessions and the missing flag are set by hand. Gone's file was never written, Back is
// flagged missing though its file exists, and Hidden has no file but is hidden.
TEST(LibraryEditing, CleanupDeletesMissingVisibleGamesOnlyAndKeepsTheirSessions) {
  TempHome home;
  auto present = home.root() / "present.gba";
  write_file(present, "x");
  auto gone = add_game((home.root() / "gone.gba").string(), "gba", "Gone");
  auto hidden = add_game((home.root() / "hidden.gba").string(), "gba", "Hidden");
  auto back = add_game(present.string(), "gba", "Back");
  exec_sql(
      fmt::format("UPDATE games SET missing = 1 WHERE id = {}; UPDATE games SET hidden = 1 WHERE id = {};"
                  "INSERT INTO play_sessions (game_id, started_at, secs) VALUES ({}, 10, 60);",
                  back, hidden, gone));

  // Gone is the only visible game whose file is absent, so it is the one deletion.
  EXPECT_EQ(cleanup_missing(), 1u);
  EXPECT_EQ(query_text("SELECT group_concat(title, ',') FROM (SELECT title FROM games ORDER BY id)"),
            "Hidden,Back");
  // A flag that no longer matches the disk is cleared for a file that is present.
  EXPECT_EQ(column_of(back, "missing"), "0");
  // A hidden game whose file is absent is flagged, not deleted.
  EXPECT_EQ(column_of(hidden, "missing"), "1");
  // The deleted game's session row stays.
  EXPECT_EQ(query_text(fmt::format("SELECT COUNT(*) FROM play_sessions WHERE game_id = {}", gone)), "1");
  EXPECT_EQ(cleanup_missing(), 0u);
}

// Every command aimed at an id with no row reports success and writes nothing. set_tags still
// returns its normalised list.
TEST(LibraryEditing, AnUnknownGameIdChangesNothingAndAnswersAsOnSuccess) {
  TempHome home;
  auto id = add_game("/g/a.gba", "gba", "Same");
  exec_sql("UPDATE games SET rating = 2");
  auto before = query_text(
      "SELECT group_concat(quote(title) || quote(rating) || quote(notes) || quote(tags)) FROM games");
  const std::int64_t unknown = id + 100;
  EXPECT_TRUE(set_favorite(unknown, true));
  EXPECT_TRUE(set_rating(unknown, 4));
  EXPECT_TRUE(rename_game(unknown, "Other"));
  EXPECT_TRUE(set_notes(unknown, "n"));
  EXPECT_TRUE(set_launch_args(unknown, "a"));
  EXPECT_TRUE(set_game_resolution(unknown, "r"));
  EXPECT_EQ(set_tags(unknown, {"x"}), (std::vector<std::string>{"x"}));
  EXPECT_TRUE(hide_game(unknown));
  EXPECT_EQ(
      query_text(
          "SELECT group_concat(quote(title) || quote(rating) || quote(notes) || quote(tags)) FROM games"),
      before);
  // The table holds one row, so this sum shows that neither set_favorite nor hide_game touched it.
  EXPECT_EQ(query_text("SELECT favorite + hidden FROM games"), "0");
}

TEST(LibraryEditing, TheCountOfAListIsWhatTheListHoldsStoppingPastTheMostAsked) {
  TempHome home;
  // Titles out of id order, and one hidden game, which no list holds.
  std::map<std::string, std::int64_t> id;
  // The titles are in mixed case, so a case-insensitive order (alpha, Bravo, charlie, Delta,
  // Epsilon) differs from both byte order and id order.
  for (const char* title : {"Epsilon", "alpha", "Delta", "charlie", "Bravo", "Foxtrot"})
    id[title] = add_game(fmt::format("/g/{}.gba", title), "gba", title);
  // With Foxtrot hidden, every list below starts from these five games.
  ASSERT_TRUE(hide_game(id["Foxtrot"]));
  struct Case {
    const char* name;
    ListGamesArguments arguments;
    std::uint64_t most;
    std::uint64_t count;
  } cases[] = {
      {"the whole list", {}, 10, 5},
      {"the whole list, past the most", {}, 3, 4},
      {"a limit", {.limit = 2}, 10, 2},
      {"a limit far past the list", {.limit = 4294967295u}, 3, 4},
      {"after the first game", {.after_title = "alpha", .after_id = id["alpha"]}, 10, 4},
      {"after a place before the first", {.after_title = "", .after_id = 0}, 10, 5},
      {"after a place before the first, past the most", {.after_title = "", .after_id = 0}, 2, 3},
      {"up to a game", {.until_title = "charlie", .until_id = id["charlie"]}, 10, 3},
      {"up to a place past the last", {.until_title = "zzz", .until_id = 1'000'000}, 10, 5},
      {"up to a place past the last, past the most", {.until_title = "zzz", .until_id = 1'000'000}, 1, 2},
      {"between two games",
       {.after_title = "Bravo", .after_id = id["Bravo"], .until_title = "Delta", .until_id = id["Delta"]},
       10,
       2},
      {"between two games, with a limit",
       {.limit = 1,
        .after_title = "Bravo",
        .after_id = id["Bravo"],
        .until_title = "Epsilon",
        .until_id = id["Epsilon"]},
       10,
       1},
      {"one game", {.game_id = id["Delta"]}, 10, 1},
      {"places of every game", {.every = 1}, 10, 5},
      {"places of every game, past the most", {.every = 1}, 2, 3},
      {"places of every second game", {.every = 2}, 10, 2},
      {"a row of the latest without a limit", {.order = "last_played"}, 3, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // count_listed_games stops one past "most". Five games with most 3 give 4, and most 1 gives 2.
    // "after" excludes its game and "until" includes its own: Bravo to Delta counts charlie and
    // Delta, so 2.
    auto counted = count_listed_games(c.arguments, c.most);
    ASSERT_TRUE(counted) << counted.error();
    EXPECT_EQ(*counted, c.count);
    // Below the most, the count is the list's own length.
    if (c.count <= c.most && !c.arguments.order) {
      // Cases with an order are left out of this comparison and checked only through their count.
      auto listed = list_games(c.arguments);
      ASSERT_TRUE(listed) << listed.error();
      EXPECT_EQ(nlohmann::json::parse(listed->text()).size(), c.count);
    }
  }
}

}  // namespace
}  // namespace lumavrik::library
