// An import's merge of import_merge.cpp: the rules by which an entry meets a stored game, and the
// batches, what a failing entry keeps and the count it gives.
#include "library/import_merge.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "library/export_import_commands.hpp"
#include "support/library_fixture.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::library {
namespace {

using lumavrik::library_fixture::add_game;
using lumavrik::library_fixture::exec_sql;
using lumavrik::library_fixture::query_text;
using lumavrik::testing::TempHome;
using lumavrik::testing::write_file;

// One stored game, then a one-entry import over it.
struct MergeCase {
  const char* name;
  const char* stored;  // assignments applied to the stored game first ("" for none)
  const char* entry;   // keys added to the entry, which holds path, system "gba", title "Imported"
  const char* column;
  const char* expected;
};

class ImportMergeRules : public ::testing::TestWithParam<MergeCase> {};

TEST_P(ImportMergeRules, MergesTheEntryIntoTheStoredGame) {
  const auto& c = GetParam();
  TempHome home;
  auto id = add_game("/g/game.gba", "gba", "Stored");
  if (*c.stored) exec_sql(fmt::format("UPDATE games SET {} WHERE id = {}", c.stored, id));
  auto file = home.root() / "import.json";
  write_file(file, fmt::format(R"([{{"id":99,"path":"/g/game.gba","system":"gba","title":"Imported",)"
                               R"("metadata_checked":true{}{}}}])",
                               *c.entry ? "," : "", c.entry));
  auto merged = import_library(file.string());
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(*merged, 1u);
  EXPECT_EQ(query_text(fmt::format("SELECT {} FROM games WHERE id = {}", c.column, id)), c.expected);
  EXPECT_EQ(query_text("SELECT COUNT(*) FROM games"), "1");
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ImportMergeRules,
    ::testing::Values(
        MergeCase{"counters", "play_count = 10, play_time_secs = 500, rating = 4",
                  R"("play_count":3,"play_time_secs":900,"rating":2)",
                  "play_count || ',' || play_time_secs || ',' || rating", "10,900,4"},
        MergeCase{"favourite_cleared", "favorite = 1", R"("favorite":false)", "favorite", "0"},
        MergeCase{"favourite_defaults_false", "favorite = 1", "", "favorite", "0"},
        MergeCase{"earlier_last_play_taken", "last_played = 1000", R"("last_played":500)", "last_played",
                  "500"},
        MergeCase{"null_last_play_kept", "last_played = 1000", R"("last_played":null)", "last_played",
                  "1000"},
        MergeCase{"unlocked_title_kept", "", R"("title_locked":false)", "title || title_locked", "Stored0"},
        MergeCase{"locked_title_taken", "", R"("title_locked":true)", "title || title_locked", "Imported1"},
        MergeCase{"lock_never_cleared", "title_locked = 1", R"("title_locked":false)",
                  "title || title_locked", "Stored1"},
        MergeCase{"notes_kept", "notes = 'mine'", R"("notes":"theirs")", "notes", "mine"},
        MergeCase{"empty_notes_stored", "", R"("notes":"")", "quote(notes)", "''"},
        MergeCase{"launch_args_kept", "launch_args = 'mine'", R"("launch_args":"theirs")", "launch_args",
                  "mine"},
        MergeCase{"launch_args_taken", "", R"("launch_args":" -x ")", "launch_args", " -x "},
        MergeCase{"blank_tags_store_empty_array", "", R"("tags":[" ","\t"])", "tags", "[]"},
        MergeCase{"tags_normalised", "", R"("tags":[" RPG ","rpg","x"])", "tags", R"(["RPG","x"])"},
        MergeCase{"stored_tags_kept", "tags = '[\"x\"]'", R"("tags":["y"])", "tags", R"(["x"])"},
        MergeCase{"no_tags_leave_null", "", R"("tags":[])", "quote(tags)", "NULL"},
        MergeCase{"disc_facts_replaced", "kind = 'wii', game_id = 'OLD', size_bytes = 1",
                  R"("kind":"gamecube","game_id":"NEW","size_bytes":2)", "kind || game_id || size_bytes",
                  "gamecubeNEW2"},
        MergeCase{"disc_facts_kept_when_absent", "kind = 'wii', game_id = 'OLD', size_bytes = 1",
                  R"("kind":null)", "kind || game_id || size_bytes", "wiiOLD1"},
        MergeCase{"missing_cleared_hidden_kept", "missing = 1, hidden = 1", "", "missing || hidden", "01"},
        MergeCase{"unused_fields_ignored", "",
                  R"("cover_path":"/c","added_at":1,"missing":true,"year":1999,"genres":"g","summary":"s")",
                  "quote(cover_path) || (added_at > 1) || missing || quote(year) || quote(genres) || "
                  "quote(summary)",
                  "NULL10NULLNULLNULL"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImportMergeBatches, AFailingStatementStopsTheImportAndKeepsWhatWasMergedBefore) {
  TempHome home;
  exec_sql(
      "CREATE TRIGGER locked BEFORE INSERT ON games WHEN NEW.path = '/g/b.gba' "
      "BEGIN SELECT RAISE(ABORT, 'database is locked'); END;");
  auto file = home.root() / "import.json";
  write_file(file, R"([{"id":1,"path":"/g/a.gba","system":"gba","title":"A","metadata_checked":false},
                      {"id":2,"path":"/g/b.gba","system":"gba","title":"B","metadata_checked":false},
                      {"id":3,"path":"/g/c.gba","system":"gba","title":"C","metadata_checked":false}])");
  auto imported = import_library(file.string());
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), "Import interrompu après 1 jeu importé : database is locked");
  EXPECT_EQ(query_text("SELECT group_concat(path) FROM games"), "/g/a.gba");
}

// A failure that makes SQLite roll the whole transaction back (a full disk does) loses nothing merged
// before it either.
TEST(ImportMergeBatches, AnEntryThatRollsTheTransactionBackKeepsTheEntriesBeforeIt) {
  TempHome home;
  exec_sql(
      "CREATE TRIGGER full BEFORE INSERT ON games WHEN NEW.path = '/g/c.gba' "
      "BEGIN SELECT RAISE(ROLLBACK, 'database or disk is full'); END;");
  std::string entries;
  for (const char* name : {"a", "b", "c", "d"})
    entries += fmt::format(
        R"({}{{"id":1,"path":"/g/{}.gba","system":"gba","title":"{}","metadata_checked":false,"favorite":true}})",
        entries.empty() ? "" : ",", name, name);
  auto file = home.root() / "import.json";
  write_file(file, "[" + entries + "]");
  auto imported = import_library(file.string());
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), "Import interrompu après 2 jeux importés : database or disk is full");
  EXPECT_EQ(query_text("SELECT group_concat(path || favorite) FROM games"), "/g/a.gba1,/g/b.gba1");
}

// A clock that reads one second later at every reading: the entries entered again after a rollback
// carry other dates than the first time, which a trigger can tell apart.
class TickingClock final : public Clock {
 public:
  std::int64_t now_seconds() const override { return ++now_; }

 private:
  mutable std::int64_t now_ = 0;
};

// When the library cannot keep the entries before the failing one either (the disk is still full
// when they are entered again), the count says so. Batches end after 10 ms, so a busy machine may
// commit the first entries in a batch of their own: the count is checked against the library.
TEST(ImportMergeBatches, TheCountOfAStoppedImportIsWhatTheLibraryReallyKept) {
  const std::pair<const char*, const char*> cases[] = {
      {"the whole batch rolled back again",
       "WHEN NEW.added_at > 3 BEGIN SELECT RAISE(ROLLBACK, 'database or disk is full'); END"},
      {"the second entry refused again",
       "WHEN NEW.path = '/g/b.gba' AND NEW.added_at > 3 "
       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"},
  };
  const std::string stopped[] = {"Import interrompu, aucun jeu importé : database or disk is full",
                                 "Import interrompu après 1 jeu importé : database or disk is full",
                                 "Import interrompu après 2 jeux importés : database or disk is full"};
  for (const auto& [label, again] : cases) {
    SCOPED_TRACE(label);
    TempHome home;
    exec_sql(
        "CREATE TRIGGER full BEFORE INSERT ON games WHEN NEW.path = '/g/c.gba' "
        "BEGIN SELECT RAISE(ROLLBACK, 'database or disk is full'); END;");
    // The clock read 1, 2 and 3 for the first entering of a, b and c: more is entering again.
    exec_sql(std::string("CREATE TRIGGER still_full BEFORE INSERT ON games ") + again + ";");
    auto file = home.root() / "import.json";
    write_file(file, R"([{"id":1,"path":"/g/a.gba","system":"gba","title":"A","metadata_checked":false},
                        {"id":2,"path":"/g/b.gba","system":"gba","title":"B","metadata_checked":false},
                        {"id":3,"path":"/g/c.gba","system":"gba","title":"C","metadata_checked":false}])");
    auto decoded = read_import_file(file.string());
    ASSERT_TRUE(decoded) << decoded.error();
    TickingClock clock;
    auto merge = ImportMerge::start(*decoded, clock);
    ASSERT_TRUE(merge) << merge.error();
    Result<bool> more = true;
    while (more && *more) more = merge->merge_next_batch();
    ASSERT_FALSE(more);

    const auto kept = std::stoull(query_text("SELECT count(*) FROM games"));
    ASSERT_LT(kept, std::size(stopped));
    EXPECT_EQ(merge->merged(), kept);
    EXPECT_EQ(more.error(), stopped[kept]);
    EXPECT_EQ(query_text("SELECT count(*) FROM games WHERE path = '/g/c.gba'"), "0");
  }
}

// Each batch is a transaction of its own: the batches before a failing entry stay, the failing one
// keeps the entries before it, and the merge is then over.
TEST(ImportMergeBatches, AMergeInBatchesKeepsEveryEntryBeforeAFailureAndThenEnds) {
  TempHome home;
  exec_sql(
      "CREATE TRIGGER full BEFORE INSERT ON games WHEN NEW.path = '/g/1500.gba' "
      "BEGIN SELECT RAISE(ROLLBACK, 'database or disk is full'); END;");
  std::string entries;
  for (int i = 0; i < 2'345; ++i)
    entries +=
        fmt::format(R"({}{{"id":{},"path":"/g/{}.gba","system":"gba","title":"T","metadata_checked":false}})",
                    i == 0 ? "" : ",", i, i);
  auto file = home.root() / "import.json";
  write_file(file, "[" + entries + "]");
  auto decoded = read_import_file(file.string());
  ASSERT_TRUE(decoded) << decoded.error();
  auto merge = ImportMerge::start(*decoded);
  ASSERT_TRUE(merge) << merge.error();

  std::vector<std::uint64_t> counts;
  Result<bool> more = true;
  while (more && *more) {
    more = merge->merge_next_batch();
    counts.push_back(std::stoull(query_text("SELECT count(*) FROM games")));
  }
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error(), "Import interrompu après 1500 jeux importés : database or disk is full");
  ASSERT_GE(counts.size(), 2u);
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
  EXPECT_GT(counts.front(), 0u);
  EXPECT_EQ(counts.back(), 1'500u);
  EXPECT_EQ(merge->merged(), 1'500u);
  EXPECT_EQ(query_text("SELECT max(CAST(substr(path, 4) AS INTEGER)) FROM games"), "1499");
  auto after = merge->merge_next_batch();
  ASSERT_TRUE(after) << after.error();
  EXPECT_FALSE(*after);
}

// Thousands of entries go in batches; every one of them is merged, across batch boundaries.
TEST(ImportMergeBatches, ALargeImportMergesEveryEntry) {
  TempHome home;
  std::string entries;
  constexpr int kCount = 2'345;
  for (int i = 0; i < kCount; ++i)
    entries += fmt::format(
        R"({}{{"id":{},"path":"/g/{}.gba","system":"gba","title":"T{}","metadata_checked":false,"rating":3}})",
        i == 0 ? "" : ",", i, i, i);
  auto file = home.root() / "import.json";
  write_file(file, "[" + entries + "]");
  auto imported = import_library(file.string());
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(*imported, std::uint64_t{kCount});
  EXPECT_EQ(query_text("SELECT count(*) FROM games WHERE rating = 3"), std::to_string(kCount));
}

}  // namespace
}  // namespace lumavrik::library
