/*
 * Tests the library store against a real SQLite file that each test opens in its own temporary
 * folder. Scanned games are upserted by path, either one at a time or through ScannedGameWriter.
 * The writer can hold games and enter them in batches until flush, and its callback reports each
 * game's new id, or no id for a path already stored. KnownGames loads the stored rows under a
 * folder, so a scan can tell which files entering again would change. The other tests cover play
 * sessions updating a game's counters, listings that filter hidden, missing and already looked-up
 * games, strict storage classes when reading, and tag normalization. Time comes from a FixedClock
 * whose now field the tests set directly, so every stored timestamp can be checked exactly.
 */
#include "library/store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "library/test_files.hpp"

namespace lumavrik::library {
namespace {

using testing::TempFolder;

// This clock answers its public now field, and tests move time forward by adding to that field.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::int64_t now) : now(now) {}
  std::int64_t now_seconds() const override { return now; }
  std::int64_t now;
};

class Store : public ::testing::Test {
 protected:
  // Opens library.db in the fixture's temporary folder before every test; if the ASSERT fails
  // here, the test body is skipped.
  void SetUp() override {
    auto opened = open_db(dir_ / "library.db");
    ASSERT_TRUE(opened) << opened.error();
    db_.emplace(std::move(*opened));
  }
  Database& db() { return *db_; }
  void exec(std::string_view sql) { ASSERT_TRUE(db().execute_batch(sql)); }
  // Returns the single visible game. When the listing is empty it returns a default Game, so the
  // caller never reads from an empty vector and the failed expectation marks the test.
  Game only_game() {
    auto games = list_visible_games(db());
    EXPECT_TRUE(games) << games.error();
    EXPECT_EQ(games->size(), 1u);
    return games->empty() ? Game{} : games->front();
  }

  // dir_ is declared before db_, so db_ is destroyed first and the database closes before the
  // folder is removed.
  TempFolder dir_;
  std::optional<Database> db_;
  FixedClock clock_{1'700'000'000};
};

TEST_F(Store, NewPathIsAddedAndKnownPathKeepsItsUserFields) {
  ScannedGame scanned{.path = "/games/Zelda.nds", .system = kDs, .title = "Zelda", .size_bytes = 100};
  // true means a new row was added for the path.
  EXPECT_EQ(upsert_scanned_game(db(), scanned, clock_), true);
  Game first = only_game();
  EXPECT_EQ(first.system, "ds");
  EXPECT_EQ(first.title, "Zelda");
  EXPECT_EQ(first.added_at, 1'700'000'000);
  EXPECT_FALSE(first.missing);
  EXPECT_EQ(first.size_bytes, 100);

  exec(
      "UPDATE games SET favorite = 1, rating = 4, tags = '[\"x\"]', play_count = 3, play_time_secs = 60, "
      "missing = 1, title = 'My Zelda'");
  // Moving the clock forward shows that added_at is not rewritten for a known path.
  clock_.now += 500;
  scanned.system = *system_by_id("gba");
  scanned.title = "Other";
  // false means the path was already stored. The scan's system and title are ignored, the user's
  // fields stay, and missing is cleared back to false.
  EXPECT_EQ(upsert_scanned_game(db(), scanned, clock_), false);
  Game second = only_game();
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.title, "My Zelda");
  EXPECT_EQ(second.system, "ds");
  EXPECT_EQ(second.added_at, first.added_at);
  EXPECT_TRUE(second.favorite);
  EXPECT_EQ(second.rating, 4);
  EXPECT_EQ(second.tags, std::vector<std::string>{"x"});
  EXPECT_EQ(second.play_count, 3);
  EXPECT_EQ(second.play_time_secs, 60);
  EXPECT_FALSE(second.missing);
}

TEST_F(Store, KnownPathTakesGivenDiscFactsAndKeepsStoredOnesWhenAbsent) {
  ScannedGame scanned{.path = "/g/a.iso",
                      .system = kGameCubeWii,
                      .title = "A",
                      .kind = "gamecube",
                      .game_id = "GALE01",
                      .size_bytes = 10};
  ASSERT_TRUE(upsert_scanned_game(db(), scanned, clock_));
  // The second upsert gives no kind, game id or size, so the stored values remain.
  ASSERT_TRUE(upsert_scanned_game(db(), {.path = "/g/a.iso", .system = kGameCubeWii, .title = "A"}, clock_));
  Game kept = only_game();
  EXPECT_EQ(kept.kind, "gamecube");
  EXPECT_EQ(kept.game_id, "GALE01");
  EXPECT_EQ(kept.size_bytes, 10);

  exec("UPDATE games SET missing = 1");
  // The fields are given by position in ScannedGame's order: path, system, title, kind, game_id,
  // size_bytes.
  ASSERT_TRUE(upsert_scanned_game(
      db(), {"/g/a.iso", kGameCubeWii, "A", std::string("wii"), std::string("RMGE01"), std::int64_t{20}},
      clock_));
  Game replaced = only_game();
  EXPECT_EQ(replaced.kind, "wii");
  EXPECT_EQ(replaced.game_id, "RMGE01");
  EXPECT_EQ(replaced.size_bytes, 20);
  EXPECT_FALSE(replaced.missing);
}

TEST_F(Store, PathsAreComparedExactly) {
  // Paths that differ only in letter case each make a new row.
  EXPECT_EQ(upsert_scanned_game(db(), {.path = "/g/A.nds", .system = kDs, .title = "A"}, clock_), true);
  EXPECT_EQ(upsert_scanned_game(db(), {.path = "/g/a.nds", .system = kDs, .title = "a"}, clock_), true);
}

// Stored columns as SQLite quotes them, so that a change of storage class shows too.
std::string quoted_facts(Database& db, std::string_view path) {
  // quote() prints text in single quotes, integers bare, NULL as NULL and blobs as x'..'.
  // Comparing these strings therefore checks each value's storage class as well as its bytes. The
  // result is empty if the query cannot be prepared and "unreadable" if the column cannot be read.
  auto query = db.prepare(
      "SELECT quote(kind) || ' ' || quote(game_id) || ' ' || quote(size_bytes) || ' ' || quote(missing) "
      "FROM games WHERE path = ?1");
  EXPECT_TRUE(query);
  if (!query) return {};
  EXPECT_TRUE(query->bind(1, path));
  EXPECT_EQ(query->step().value_or(false), true);
  return query->column_text(0).value_or("unreadable");
}

TEST_F(Store, AWriterEntersFileAfterFileAsSeparateUpsertsWouldEvenAfterAFailure) {
  // The trigger aborts inserts of one path, and SQLite reports 'refused' as the error message.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON games WHEN NEW.path = '/g/refused.iso' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  ScannedGameWriter writer(db(), clock_);
  // Each game is a temporary: nothing of one call may be read by the next.
  EXPECT_EQ(writer.upsert({"/g/a.iso", kGameCubeWii, "A", "wii", "RMGE01", 10}), true);
  EXPECT_EQ(writer.upsert({"/g/b.iso", kGameCubeWii, "B", {}, {}, {}}), true);
  // For this known path, the absent kind and game_id keep 'wii' and 'RMGE01', size 20 replaces 10,
  // and the title stays 'A'.
  EXPECT_EQ(writer.upsert({"/g/a.iso", kGameCubeWii, "Other", {}, {}, 20}), false);
  auto refused = writer.upsert({"/g/refused.iso", kGameCubeWii, "R", "gamecube", {}, 1});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "refused");
  // After a refused game the writer still works, and the next new path is added.
  EXPECT_EQ(writer.upsert({"/g/c.iso", kGameCubeWii, "C", "gamecube", {}, 30}), true);

  EXPECT_EQ(quoted_facts(db(), "/g/a.iso"), "'wii' 'RMGE01' 20 0");
  // A game given no facts stores NULL in all three columns.
  EXPECT_EQ(quoted_facts(db(), "/g/b.iso"), "NULL NULL NULL 0");
  EXPECT_EQ(quoted_facts(db(), "/g/c.iso"), "'gamecube' NULL 30 0");
  auto games = list_visible_games(db());
  ASSERT_TRUE(games);
  ASSERT_EQ(games->size(), 3u);
  // The listing is sorted by title and "A" comes first, so the known path kept its title instead
  // of taking "Other".
  EXPECT_EQ((*games)[0].title, "A");
}

// Games held to be entered several to a statement end as one upsert after another would leave them:
// ids in the order given, a path already stored counted as known and updated, not added again.
TEST_F(Store, HeldGamesAreEnteredAsOneUpsertAfterAnotherWould) {
  // Two full batches and a few left over; two paths stored already, one in a batch, one left over.
  constexpr int kGames = 70;
  const std::set<int> stored = {5, 66};
  auto path_of = [](int i) { return fmt::format("/g/lib/{:02}.iso", i); };
  for (int i : stored) {
    // The stored rows carry system 'ds', title 'Kept' and missing 1, none of which the scan gives,
    // so the later checks can see which fields the upsert changed.
    exec(fmt::format(
        "INSERT INTO games (path, system, title, kind, missing) VALUES ('{}', 'ds', 'Kept', 'wii', 1)",
        path_of(i)));
  }
  std::vector<std::pair<std::size_t, std::optional<std::int64_t>>> entered;
  // The callback receives the tag passed to enter_later and the new row id, or no id for a path
  // already stored.
  ScannedGameWriter writer(
      db(), clock_, [&](std::size_t tag, std::optional<std::int64_t> id) { entered.emplace_back(tag, id); });
  for (int i = 0; i < kGames; ++i) {
    ASSERT_TRUE(writer.enter_later({path_of(i), kGameCubeWii, fmt::format("T{}", i), "gamecube",
                                    fmt::format("G{:05}", i), std::int64_t{i}},
                                   static_cast<std::size_t>(i)));
  }
  // flush enters the games still held. After it, the callback must have run once per game, in the
  // order given.
  ASSERT_TRUE(writer.flush());

  ASSERT_EQ(entered.size(), static_cast<std::size_t>(kGames));
  std::vector<std::string> added_by_id;
  for (int i = 0; i < kGames; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entered[i].first, static_cast<std::size_t>(i));
    EXPECT_EQ(entered[i].second.has_value(), !stored.contains(i));
    if (!entered[i].second) continue;
    auto game = get_game(db(), *entered[i].second);
    ASSERT_TRUE(game && *game);
    EXPECT_EQ((*game)->path, path_of(i));
    EXPECT_EQ((*game)->title, fmt::format("T{}", i));
    EXPECT_EQ((*game)->game_id, fmt::format("G{:05}", i));
    EXPECT_EQ((*game)->added_at, clock_.now);
    // Ids are compared only when the previous game was also new, so each run of new games must get
    // consecutive ids in the order given.
    if (i > 0 && entered[i - 1].second) {
      EXPECT_EQ(*entered[i].second, *entered[i - 1].second + 1);
    }
  }
  for (int i : stored) {
    // The stored row keeps its system and title and takes the file's facts.
    EXPECT_EQ(quoted_facts(db(), path_of(i)), fmt::format("'gamecube' 'G{:05}' {} 0", i, i));
  }
  auto query = db().prepare("SELECT COUNT(*) FROM games WHERE title = 'Kept' AND system = 'ds'");
  ASSERT_TRUE(query && query->step().value_or(false));
  // Two rows still carry 'Kept' and 'ds', so neither stored row was replaced or entered a second
  // time.
  EXPECT_EQ(query->column_int(0).value_or(-1), 2);
}

TEST_F(Store, AHeldGameThatCannotBeWrittenFailsItsBatch) {
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON games WHEN NEW.path = '/g/refused.iso' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  struct Case {
    int refused_at;  // its place among the games held
    int games;
  };
  for (const Case c : {Case{3, 40}, Case{33, 35}}) {  // in a full batch; among those left over
    SCOPED_TRACE(c.refused_at);
    // Each case gets a fresh writer, so no held game carries over from the previous case.
    ScannedGameWriter writer(db(), clock_);
    Status outcome;
    // Holding stops at the first failed call. The refusal can therefore show up from enter_later,
    // when a full batch is written, or from flush, for games left over; either way the message
    // must be the trigger's.
    for (int i = 0; i < c.games && outcome; ++i) {
      const std::string path =
          i == c.refused_at ? "/g/refused.iso" : fmt::format("/g/{}-{}.iso", c.refused_at, i);
      outcome = writer.enter_later({path, kGameCubeWii, "T", {}, {}, {}}, 0);
    }
    if (outcome) outcome = writer.flush();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "refused");
  }
}

TEST_F(Store, AKnownGameIsPassedOverOnlyWhenEnteringItAgainWouldChangeNothing) {
  using Text = std::optional<std::string>;
  using Int = std::optional<std::int64_t>;
  struct Case {
    const char* stored;  // kind, game_id, size_bytes, missing as SQL
    Text kind;
    Text game_id;
    Int size;
  };
  // The rows vary one fact at a time against the given values: a different kind, game id or size,
  // a value given where NULL is stored, a missing flag other than 0, or a stored value of another
  // storage class.
  const Case cases[] = {
      {"'wii', 'RMGE01', 20, 0", "wii", "RMGE01", 20},
      {"'wii', 'RMGE01', 20, 0", {}, {}, 20},
      {"'wii', 'RMGE01', 20, 0", {}, {}, {}},
      {"'wii', 'RMGE01', 20, 1", "wii", "RMGE01", 20},
      {"'wii', 'RMGE01', 20, 2", {}, {}, {}},
      {"'wii', 'RMGE01', 20, 0", "gamecube", "RMGE01", 20},
      {"'wii', 'RMGE01', 20, 0", "wii", "RMGE02", 20},
      {"'wii', 'RMGE01', 20, 0", "wii", "RMGE01", 21},
      {"NULL, NULL, NULL, 0", {}, {}, {}},
      {"NULL, NULL, NULL, 0", "wii", {}, {}},
      {"NULL, NULL, NULL, 0", {}, {}, 0},
      {"'', '', 0, 0", "", "", 0},
      // Values of another storage class are rewritten by the update even when their bytes are the same.
      {"x'776969', 'X', 20, 0", "wii", {}, {}},
      {"'wii', x'58', 20, 0", {}, "X", {}},
      {"'wii', 'X', x'3230', 0", {}, {}, 20},
      {"'wii', 'X', 20.5, 0", {}, {}, 20},
      {"'wii', 'X', 20, x'30'", {}, {}, {}},
      {"'wii', 'X', 20, 0.0", {}, {}, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = fmt::format("/g/lib/{}.iso", n++);
    SCOPED_TRACE(fmt::format("{} given {} {} {}", c.stored, c.kind.value_or("-"), c.game_id.value_or("-"),
                             c.size ? std::to_string(*c.size) : "-"));
    exec(
        fmt::format("INSERT INTO games (path, system, title, kind, game_id, size_bytes, missing) "
                    "VALUES ('{}', 'gamecube_wii', 'T', {})",
                    path, c.stored));
    // The rows are loaded after the insert, so this path is among the known rows.
    auto known = KnownGames::load(db(), "/g/lib");
    ASSERT_TRUE(known) << known.error();
    const KnownGames::Row* row = known->find(path);
    // kept_by predicts that upserting these values would change nothing. The prediction must match
    // the quoted values before and after the upsert, in both directions.
    const bool passed_over = row && row->kept_by(c.kind, c.game_id, c.size);

    const std::string before = quoted_facts(db(), path);
    // The path is already stored, so the upsert reports no new row in every case.
    ASSERT_EQ(upsert_scanned_game(db(), {path, kGameCubeWii, "T", c.kind, c.game_id, c.size}, clock_), false);
    const bool unchanged = quoted_facts(db(), path) == before;
    EXPECT_EQ(passed_over, unchanged) << before << " -> " << quoted_facts(db(), path);
  }
}

TEST_F(Store, KnownGamesAreTheGamesWhosePathBeginsWithTheFolder) {
  // /g/lia and /g/lic sit next to the folder in sort order, /g/li is a prefix of it, and /h/lib is
  // under another root; all test the folder boundary, and the folder path itself counts as known.
  for (auto path : {"/g/lib/a.gba", "/g/lib/sub/b.gba", "/g/lib", "/g/lib2/c.gba", "/g/lia/d.gba",
                    "/g/lic/e.gba", "/g/li", "/h/lib/f.gba"})
    ASSERT_TRUE(upsert_scanned_game(db(), {.path = path, .system = kDs, .title = "T"}, clock_));
  auto known = KnownGames::load(db(), "/g/lib");
  ASSERT_TRUE(known) << known.error();
  for (auto path : {"/g/lib/a.gba", "/g/lib/sub/b.gba", "/g/lib"})
    EXPECT_NE(known->find(path), nullptr) << path;
  for (auto path : {"/g/lia/d.gba", "/g/lic/e.gba", "/g/li", "/h/lib/f.gba"})
    EXPECT_EQ(known->find(path), nullptr) << path;
  auto games = list_visible_games(db());
  ASSERT_TRUE(games);
  for (const auto& game : *games) {
    // Each row found carries the same id the listing shows for that path.
    if (const auto* row = known->find(game.path)) {
      EXPECT_EQ(row->id, game.id) << game.path;
    }
  }
}

// Every fact of every row, texts long and short, stays readable once the loaded games are moved to
// where the scan keeps them, in a library larger than one block of their texts.
TEST_F(Store, KnownGamesHoldEveryStoredFactOfEachRowThroughAMove) {
  // Each path is 213 characters long: "/g/lib/", one digit for the folder, "/", 200 padded digits
  // and ".iso".
  constexpr int kGames = 5000;
  // One transaction wraps the 5000 inserts, so they commit together rather than one by one.
  exec("BEGIN");
  for (int i = 0; i < kGames; ++i) {
    // Paths long enough that the texts fill more than one block; every fifth row without a stamp,
    // every third one with a stamp whose texts differ from the row's.
    const std::string path = fmt::format("/g/lib/{}/{:0>200}.iso", i % 7, i);
    const std::string kind = i % 2 == 0 ? "NULL" : "'disc'";
    const std::string stamp = i % 5 == 0 ? "NULL, NULL, NULL, NULL"
                              : i % 3 == 0
                                  ? fmt::format("{}, {}, 'old kind', 'OLD{:03}'", 100 + i, 7 * i + 1, i)
                                  : fmt::format("{}, {}, {}, 'G{:05}'", 100 + i, 7 * i + 1, kind, i);
    // Even rows store kind NULL, every fourth row has NULL size_bytes, and missing alternates
    // between 0 and 1.
    exec(fmt::format(
        "INSERT INTO games (id, path, system, title, kind, game_id, size_bytes, missing, scan_size, "
        "scan_mtime, "
        "scan_kind, scan_game_id) VALUES ({}, '{}', 'gamecube_wii', 'T', {}, 'G{:05}', {}, {}, {})",
        i + 1, path, kind, i, i % 4 == 0 ? "NULL" : std::to_string(i * 10), i % 2, stamp));
  }
  exec("COMMIT");
  // With a trailing slash, the folder still matches the paths beneath it.
  auto loaded = KnownGames::load(db(), "/g/lib/");
  ASSERT_TRUE(loaded) << loaded.error();
  std::optional<KnownGames> known;
  // The rows are move-assigned into the optional, and the reads below must still see their texts
  // after the move.
  known = std::move(*loaded);
  ASSERT_EQ(known->size(), std::size_t{kGames});
  for (int i = 0; i < kGames; ++i) {
    const std::string path = fmt::format("/g/lib/{}/{:0>200}.iso", i % 7, i);
    const KnownGames::Row* row = known->find(path);
    ASSERT_NE(row, nullptr) << i;
    EXPECT_EQ(row->path, path);
    EXPECT_EQ(row->id, i + 1);
    EXPECT_EQ(row->kind, i % 2 == 0 ? std::nullopt : std::optional<std::string_view>("disc")) << i;
    EXPECT_EQ(row->game_id, fmt::format("G{:05}", i)) << i;
    EXPECT_EQ(row->size_bytes, i % 4 == 0 ? std::nullopt : std::optional<std::int64_t>(i * 10)) << i;
    EXPECT_EQ(row->missing, i % 2) << i;
    if (i % 5 == 0) {
      EXPECT_EQ(row->stamp, std::nullopt) << i;
      continue;
    }
    // The stamp pairs scan_size with scan_mtime; for example, row 1 has size 101 and mtime 8.
    EXPECT_EQ(row->stamp, (FileStamp{.size = 100 + i, .mtime_ns = 7 * i + 1})) << i;
    if (i % 3 == 0) {
      EXPECT_EQ(row->stamp_kind, "old kind") << i;
      EXPECT_EQ(row->stamp_game_id, fmt::format("OLD{:03}", i)) << i;
    } else {
      // Where the stamp texts equal the row's, stamp_kind is NULL on even rows and 'disc' on odd
      // ones.
      EXPECT_EQ(row->stamp_kind, row->kind) << i;
      EXPECT_EQ(row->stamp_game_id, fmt::format("G{:05}", i)) << i;
    }
  }
  EXPECT_EQ(known->find("/g/lib/0/missing.iso"), nullptr);
  // Row 0 is in folder 0 (0 % 7), so its file name under folder 1 is not found.
  EXPECT_EQ(known->find(fmt::format("/g/lib/1/{:0>200}.iso", 0)), nullptr);  // another folder's name
}

TEST_F(Store, PlaySessionIsRecordedAndCounted) {
  ASSERT_TRUE(upsert_scanned_game(db(), {.path = "/g/a.nds", .system = kDs, .title = "A"}, clock_));
  const std::int64_t id = only_game().id;
  // Records a session of 125 seconds that ends now, so its start is stored as now minus 125.
  ASSERT_TRUE(record_play_session(db(), id, 125, clock_));
  clock_.now += 1000;
  // A negative duration is stored as 0 seconds, but it still counts as a play and moves
  // last_played to now.
  ASSERT_TRUE(record_play_session(db(), id, -7, clock_));

  Game game = only_game();
  EXPECT_EQ(game.play_count, 2);
  EXPECT_EQ(game.play_time_secs, 125);
  EXPECT_EQ(game.last_played, clock_.now);

  auto sessions = db().prepare("SELECT game_id, started_at, secs FROM play_sessions ORDER BY id");
  ASSERT_TRUE(sessions);
  ASSERT_TRUE(*sessions->step());
  EXPECT_EQ(*sessions->column_int(0), id);
  EXPECT_EQ(*sessions->column_int(1), 1'700'000'000 - 125);
  EXPECT_EQ(*sessions->column_int(2), 125);
  ASSERT_TRUE(*sessions->step());
  EXPECT_EQ(*sessions->column_int(1), clock_.now);
  EXPECT_EQ(*sessions->column_int(2), 0);
}

TEST_F(Store, PlayCountersSaturateInsteadOfTurningIntoRealNumbers) {
  ASSERT_TRUE(upsert_scanned_game(db(), {.path = "/g/a.nds", .system = kDs, .title = "A"}, clock_));
  // In SQLite, an integer sum that overflows becomes a real. Both counters sit just below that
  // point: play_count is exactly INT64_MAX and play time is 7 short of it.
  exec("UPDATE games SET play_count = 9223372036854775807, play_time_secs = 9223372036854775800");
  ASSERT_TRUE(record_play_session(db(), only_game().id, 100, clock_));
  const Game game = only_game();
  EXPECT_EQ(game.play_count, INT64_MAX);
  EXPECT_EQ(game.play_time_secs, INT64_MAX);
}

TEST_F(Store, SessionOfAVanishedGameIsStillRecorded) {
  // No game 42 exists, yet the session is still written and the call succeeds.
  EXPECT_TRUE(record_play_session(db(), 42, 30, clock_));
  auto rows = db().prepare("SELECT count(*) FROM play_sessions WHERE game_id = 42");
  ASSERT_TRUE(*rows->step());
  EXPECT_EQ(*rows->column_int(0), 1);
}

TEST_F(Store, GetGameAnswersNothingForUnknownId) {
  // An unknown id gives success with an empty optional, not an error.
  auto game = get_game(db(), 99);
  ASSERT_TRUE(game) << game.error();
  EXPECT_FALSE(game->has_value());
  ASSERT_TRUE(upsert_scanned_game(db(), {.path = "/g/a.nds", .system = kDs, .title = "A"}, clock_));
  auto found = get_game(db(), only_game().id);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->path, "/g/a.nds");
}

TEST_F(Store, ListingLeavesOutHiddenGamesAndSortsTitlesWithoutAsciiCase) {
  for (auto [path, title] : {std::pair{"/1", "beta"}, {"/2", "Alpha"}, {"/3", "Gamma"}, {"/4", "Hidden"}}) {
    ASSERT_TRUE(upsert_scanned_game(db(), {.path = path, .system = kDs, .title = title}, clock_));
  }
  exec("UPDATE games SET hidden = 1 WHERE title = 'Hidden'");
  auto games = list_visible_games(db());
  ASSERT_TRUE(games);
  std::vector<std::string> titles;
  for (const auto& g : *games) titles.push_back(g.title);
  // Case is ignored for ASCII letters. In byte order, beta would come after Gamma.
  EXPECT_EQ(titles, (std::vector<std::string>{"Alpha", "beta", "Gamma"}));

  exec("UPDATE games SET hidden = 1");
  games = list_visible_games(db());
  ASSERT_TRUE(games);
  EXPECT_TRUE(games->empty());
}

TEST_F(Store, MetadataWorkIsTheGamesNotLookedUpAndTheCoversStillOnTheWeb) {
  struct Row {
    const char* title;
    int checked;
    int missing;
    int hidden;
    const char* cover;
    bool listed;
  };
  const Row rows[] = {
      {"unchecked", 0, 0, 0, "NULL", true},
      {"checked", 1, 0, 0, "NULL", false},
      {"checked, file cover", 1, 0, 0, "'/covers/1.png'", false},
      {"checked, cover address", 1, 0, 0, "'https://example.org/c.png'", true},
      {"checked, plain http address", 1, 0, 0, "'http://example.org/c.png'", true},
      {"checked, address in capitals", 1, 0, 0, "'HTTPS://example.org/c.png'", false},
      {"unchecked but missing", 0, 1, 0, "NULL", false},
      {"missing, cover address", 1, 1, 0, "'https://example.org/c.png'", true},
      {"unchecked but hidden", 0, 0, 1, "'https://example.org/c.png'", false},
  };
  int n = 0;
  for (const auto& row : rows) {
    auto path = fmt::format("/g/{}", n++);
    ASSERT_TRUE(upsert_scanned_game(db(), {.path = path, .system = kDs, .title = row.title}, clock_));
    exec(
        fmt::format("UPDATE games SET metadata_checked = {}, missing = {}, hidden = {}, cover_path = {} "
                    "WHERE path = '{}'",
                    row.checked, row.missing, row.hidden, row.cover, path));
  }
  auto games = list_games_needing_metadata(db());
  ASSERT_TRUE(games) << games.error();
  std::set<std::string> listed;
  for (const auto& game : *games) listed.insert(game.title);
  for (const auto& row : rows) EXPECT_EQ(listed.contains(row.title), row.listed) << row.title;
  // In the listing's order, as the run goes through them.
  ASSERT_EQ(games->size(), 4u);
  // 'unchecked' was entered first but is not listed first, so the order is not by id; this title
  // sorts first of the four.
  EXPECT_EQ(games->front().title, "checked, cover address");
}

TEST(StoreTypes, ValueOfAnotherStorageClassFailsTheWholeListing) {
  // Columns without declared types keep every value as given, as a file written by other hands may.
  TempFolder dir;
  const auto file = dir / "library.db";
  {
    // The table is created by hand with no declared types and without the four scan columns. The
    // reset below writes 30 values into 30 columns and reads those scan columns, so it relies on
    // open_db having added them.
    auto raw = Database::open(file, Database::kReadWrite | Database::kCreate);
    ASSERT_TRUE(raw->execute_batch(
        "CREATE TABLE games (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, system, title,"
        " cover_path, metadata_checked, favorite, play_count, play_time_secs, last_played, added_at, hidden,"
        " kind, game_id, size_bytes, missing, title_locked, rating, notes, tags, launch_args, year, genres,"
        " developer, summary, resolution)"));
  }
  auto db = open_db(file);
  ASSERT_TRUE(db) << db.error();
  // Row 2 is copied from row 1, so in each case the rows differ in the changed column only.
  const std::string_view reset =
      "DELETE FROM games; INSERT INTO games VALUES (1, '/1', 'ds', 'One', NULL, 0, 0, 0, 0, NULL, 0, 0, NULL,"
      " NULL, NULL, 0, 0, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
      "INSERT INTO games SELECT 2, '/2', system, 'Two', cover_path, metadata_checked, favorite, play_count,"
      " play_time_secs, last_played, added_at, hidden, kind, game_id, size_bytes, missing, title_locked, "
      "rating,"
      " notes, tags, launch_args, year, genres, developer, summary, resolution, scan_size, scan_mtime,"
      " scan_kind, scan_game_id FROM games;";
  // Each value has a fitting meaning but the wrong storage class: text '3' for a count, a real for
  // a size, a blob for a year, NULL for added_at.
  const std::string_view cases[] = {
      "play_count = '3'", "size_bytes = 1.5", "notes = 12",      "year = x'07'", "title = 5",
      "favorite = 'yes'", "cover_path = 3",   "added_at = NULL", "rating = 2.0", "tags = 1",
  };
  for (auto change : cases) {
    SCOPED_TRACE(change);
    ASSERT_TRUE(db->execute_batch(reset));
    // The listing succeeds before the change, so the failure below comes from the changed value
    // alone.
    ASSERT_TRUE(list_visible_games(*db));
    ASSERT_TRUE(db->execute_batch(fmt::format("UPDATE games SET {} WHERE id = 2", change)));
    auto games = list_visible_games(*db);
    ASSERT_FALSE(games);
    EXPECT_TRUE(games.error().starts_with("Invalid column type")) << games.error();
    // Reading row 2 alone fails too, while row 1 still reads.
    EXPECT_FALSE(get_game(*db, 2));
    EXPECT_TRUE(get_game(*db, 1));
  }
}

TEST(Tags, NormalizeTrimsDropsDuplicatesAndCaps) {
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> kept;
  } cases[] = {
      {{" rpg ", "\u3000\t", "", "RPG", "Rpg"}, {"rpg"}},
      {{"\u00C9t\u00E9", "\u00E9t\u00E9"},
       {"\u00C9t\u00E9", "\u00E9t\u00E9"}},  // accented letters are not folded
      {{std::string(40, 'a')}, {std::string(32, 'a')}},
      {{std::string(32, 'b')}, {std::string(32, 'b')}},
      {{"\u00E9" + std::string(39, 'x')}, {"\u00E9" + std::string(31, 'x')}},  // characters, not bytes
      // A long tag is compared whole against the cut tags kept: its cut twin survives.
      {{std::string(40, 'c'), std::string(32, 'C')}, {std::string(32, 'c')}},
      {{std::string(32, 'd'), std::string(40, 'd')}, {std::string(32, 'd'), std::string(32, 'd')}},
  };
  // Tags are trimmed and compared ignoring ASCII case, keeping the first spelling, and empty or
  // whitespace-only entries drop out. Each tag is cut to 32 code points, so a leading two-byte
  // letter still leaves 31 x. Duplicates are checked before a tag is cut: 40 d after 32 d gives
  // two equal tags, while 32 C after the cut 40 c is dropped.
  for (const auto& c : cases) EXPECT_EQ(normalize_tags(c.given), c.kept);

  std::vector<std::string> many;
  for (int i = 0; i < 25; ++i) many.push_back("t" + std::to_string(i));
  const auto kept = normalize_tags(many);
  // Only the first 20 tags are kept, t0 to t19.
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.back(), "t19");
}

TEST(Tags, TakeCharsCountsCodePoints) {
  // The count is in code points: é takes two bytes and the emoji four, and a count of one keeps
  // each character whole.
  EXPECT_EQ(take_chars("h\u00E9llo", 2), "h\u00E9");
  EXPECT_EQ(take_chars("\U0001F600x", 1), "\U0001F600");
  // A count of zero gives an empty string, and a count longer than the text returns it unchanged.
  EXPECT_EQ(take_chars("abc", 0), "");
  EXPECT_EQ(take_chars("abc", 10), "abc");
}

}  // namespace
}  // namespace lumavrik::library
