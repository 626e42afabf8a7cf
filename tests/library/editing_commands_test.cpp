// The editing commands of editing_commands.cpp.
#include "library/editing_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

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

TEST(LibraryEditing, TheRatingIsKeptBetweenZeroAndFive) {
  TempHome home;
  auto id = add_game("/g/a.gba");
  for (auto [sent, stored] : {std::pair{9, "5"}, {-2, "0"}, {3, "3"}, {0, "0"}, {5, "5"}}) {
    ASSERT_TRUE(set_rating(id, sent));
    EXPECT_EQ(column_of(id, "rating"), stored) << sent;
  }
}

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
  write_file(home.root() / "not-a-folder", "x");
  ::setenv("XDG_DATA_HOME", (home.root() / "not-a-folder").c_str(), 1);
  auto blank = rename_game(1, "   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Le titre ne peut pas être vide");
  auto named = rename_game(1, "Title");
  ASSERT_FALSE(named);
  EXPECT_NE(named.error(), "Le titre ne peut pas être vide");
}

TEST(LibraryEditing, OptionalTextsAreStoredTrimmedOrAsNothing) {
  TempHome home;
  auto id = add_game("/g/a.gba");
  struct Command {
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

TEST(LibraryEditing, TagsAreStoredNormalisedAndAnEmptyListAsNothing) {
  TempHome home;
  auto id = add_game("/g/a.gba");
  auto kept = set_tags(id, {" RPG ", "rpg", "Co-op", "\u00c9t\u00e9", "\u00e9t\u00e9"});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, (std::vector<std::string>{"RPG", "Co-op", "\u00c9t\u00e9", "\u00e9t\u00e9"}));
  EXPECT_EQ(column_of(id, "tags"), "[\"RPG\",\"Co-op\",\"\u00c9t\u00e9\",\"\u00e9t\u00e9\"]");

  for (const auto& blank : {std::vector<std::string>{}, std::vector<std::string>{" ", "\t"}}) {
    auto none = set_tags(id, blank);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(column_of(id, "tags"), "NULL");
  }
}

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

  EXPECT_EQ(cleanup_missing(), 1u);
  EXPECT_EQ(query_text("SELECT group_concat(title, ',') FROM (SELECT title FROM games ORDER BY id)"),
            "Hidden,Back");
  EXPECT_EQ(column_of(back, "missing"), "0");
  EXPECT_EQ(column_of(hidden, "missing"), "1");
  EXPECT_EQ(query_text(fmt::format("SELECT COUNT(*) FROM play_sessions WHERE game_id = {}", gone)), "1");
  EXPECT_EQ(cleanup_missing(), 0u);
}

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
  EXPECT_EQ(query_text("SELECT favorite + hidden FROM games"), "0");
}

}  // namespace
}  // namespace lumavrik::library
