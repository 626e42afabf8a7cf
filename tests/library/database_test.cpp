/*
 * Tests for the library database layer: opening or upgrading the schema, SQLite errors passed on
 * word for word, waiting on and reporting locks, handing checkpoints of the write-ahead log to a
 * runner, typed column reads, the statement cache and transactions. Each test works in its own
 * TempFolder, so every file starts absent. The helpers columns_of and count read results back
 * through the same prepare, bind, step and column calls the tests exercise. The checkpoint runner
 * is process-wide state set through set_checkpoint_runner, so the test that installs one clears it
 * again through CheckpointRunnerReset.
 */
#include "library/database.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <latch>
#include <thread>

#include "library/test_files.hpp"
#include "support/sqlite_wait_gate.hpp"

namespace lumavrik::library {
namespace {

using testing::TempFolder;

// The expected column order of games: the first six are the columns the legacy test creates by
// hand, and the rest must follow in exactly this order, because both fresh and upgraded files are
// compared against this one list.
const std::vector<std::string> kAllColumns = {
    "id",       "path",       "system",         "title",       "cover_path",   "metadata_checked",
    "favorite", "play_count", "play_time_secs", "last_played", "added_at",     "hidden",
    "kind",     "game_id",    "size_bytes",     "missing",     "title_locked", "rating",
    "notes",    "tags",       "launch_args",    "year",        "genres",       "developer",
    "summary",  "resolution", "scan_size",      "scan_mtime",  "scan_kind",    "scan_game_id"};

std::vector<std::string> columns_of(Database& db, std::string_view table) {
  auto query = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  EXPECT_TRUE(query);
  EXPECT_TRUE(query->bind(1, table));
  std::vector<std::string> names;
  while (*query->step()) names.push_back(*query->column_text(0));
  return names;
}

// Reads the integer in the first column of the first row. The error text is streamed so that a
// failed prepare shows SQLite's message.
std::int64_t count(Database& db, std::string_view sql) {
  auto query = db.prepare(sql);
  EXPECT_TRUE(query) << query.error();
  EXPECT_TRUE(*query->step());
  return *query->column_int(0);
}

// A fresh file must get the games and play_sessions tables and the idx_sessions_game index, which
// is found through sqlite_master.
TEST(Database, FreshFileGetsBothTablesTheIndexAndEveryColumnInOrder) {
  TempFolder dir;
  auto db = open_db(dir / "library.db");
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(columns_of(*db, "games"), kAllColumns);
  EXPECT_EQ(columns_of(*db, "play_sessions"),
            (std::vector<std::string>{"id", "game_id", "started_at", "secs"}));
  EXPECT_EQ(
      count(*db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_sessions_game'"),
      1);
}

TEST(Database, LegacyFileWithBaseColumnsGainsTheAddedOnesWithTheirDefaults) {
  TempFolder dir;
  const auto file = dir / "library.db";
  {
    auto legacy = Database::open(file, Database::kReadWrite | Database::kCreate);
    ASSERT_TRUE(legacy);
    ASSERT_TRUE(legacy->execute_batch(
        "CREATE TABLE games (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, system TEXT "
        "NOT NULL,"
        " title TEXT NOT NULL, cover_path TEXT, metadata_checked INTEGER NOT NULL DEFAULT 0);"
        "INSERT INTO games (path, system, title, metadata_checked) VALUES ('/g/a.nds', 'ds', 'A', 1);"));
  }
  // The file is opened twice. The first opening adds the missing columns. The second finds them
  // all and must add none, and the legacy row must keep its values both times.
  for (int opening = 0; opening < 2; ++opening) {
    auto db = open_db(file);
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(columns_of(*db, "games"), kAllColumns);
    auto row = db->prepare(
        "SELECT favorite, play_count, play_time_secs, added_at, hidden, missing, title_locked, rating, "
        "typeof(last_played), typeof(kind), typeof(game_id), typeof(size_bytes), typeof(notes), "
        "typeof(tags), "
        "typeof(launch_args), typeof(year), typeof(genres), typeof(developer), typeof(summary), "
        "typeof(resolution), title, metadata_checked FROM games");
    ASSERT_TRUE(row);
    ASSERT_TRUE(*row->step());
    // Columns 0 to 7 are the eight added integer columns, each of which must read 0 from its
    // default.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(*row->column_int(i), 0) << i;
    // Columns 8 to 19 are typeof() of the twelve added columns that have no default, and SQLite
    // reports these as the text 'null'.
    for (int i = 8; i < 20; ++i) EXPECT_EQ(*row->column_text(i), "null") << i;
    EXPECT_EQ(*row->column_text(20), "A");
    // Column 21 is the legacy metadata_checked, inserted as 1, which the upgrade must not reset.
    EXPECT_EQ(*row->column_int(21), 1);
    EXPECT_FALSE(*row->step());
  }
}

// SQLite column names ignore letter case, so Play_count clashes with play_count when it is added,
// and the opening fails with SQLite's own message.
TEST(Database, ColumnPresentInAnotherLetterCaseFailsTheOpening) {
  TempFolder dir;
  const auto file = dir / "library.db";
  {
    auto legacy = Database::open(file, Database::kReadWrite | Database::kCreate);
    ASSERT_TRUE(
        legacy->execute_batch("CREATE TABLE games (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL "
                              "UNIQUE, system TEXT NOT NULL,"
                              " title TEXT NOT NULL, cover_path TEXT, metadata_checked INTEGER NOT NULL "
                              "DEFAULT 0, Play_count INTEGER);"));
  }
  auto db = open_db(file);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "duplicate column name: play_count");
  // The column before it was added and stays.
  auto check = Database::open(file, Database::kReadOnly);
  // favorite comes before play_count in kAllColumns, so it was appended after Play_count and is
  // now the last column. The columns are therefore added one at a time and not as a single unit.
  EXPECT_EQ(columns_of(*check, "games").back(), "favorite");
}

TEST(Database, OpeningsRacingOnANewFileAllSucceed) {
  // Several commands may open the library at once on a first start: each reads the column list
  // before any of them has added the missing columns.
  constexpr int kRounds = 20;
  constexpr int kOpenings = 4;
  for (int round = 0; round < kRounds; ++round) {
    TempFolder dir;
    const auto file = dir / "library.db";
    // The latch releases all four threads together, so their openings overlap as far as the
    // scheduler allows. Each thread writes only its own slot of errors, so no lock is needed.
    std::latch start(kOpenings);
    std::vector<std::string> errors(kOpenings);
    std::vector<std::thread> openings;
    for (int i = 0; i < kOpenings; ++i) {
      openings.emplace_back([&, i] {
        start.arrive_and_wait();
        if (auto db = open_db(file); !db) errors[i] = db.error();
      });
    }
    for (auto& opening : openings) opening.join();
    // An empty string in every slot means no opening failed. Twenty rounds, each on a new file,
    // make an overlap likely in at least one of them.
    EXPECT_EQ(errors, std::vector<std::string>(kOpenings)) << "round " << round;
    auto check = Database::open(file, Database::kReadOnly);
    ASSERT_TRUE(check);
    EXPECT_EQ(columns_of(*check, "games"), kAllColumns);
  }
}

TEST(Database, FileThatIsNotADatabaseFailsAndIsLeftAlone) {
  TempFolder dir;
  // 4096 bytes of 'x' have no SQLite header. Reading the file back byte for byte afterwards shows
  // the failed opening neither truncated nor rewrote it.
  const std::string junk(4096, 'x');
  const auto file = testing::write_file(dir / "library.db", junk);
  auto db = open_db(file);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "file is not a database");
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), junk);
}

TEST(Database, MissingFolderFailsWithSqliteMessage) {
  TempFolder dir;
  // The parent folder does not exist and the opening does not create it.
  auto db = open_db(dir / "absent" / "library.db");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "unable to open database file");
}

TEST(Database, WriterWaitsForAnotherConnectionsLockInsteadOfFailing) {
  TempFolder dir;
  lumavrik::testing::SqliteWaitGate gate;
  const auto file = dir / "library.db";
  auto holder = open_db(file);
  ASSERT_TRUE(holder);
  // BEGIN IMMEDIATE takes the write lock at once and holds it until COMMIT, so the writer's insert
  // cannot go through before the release thread commits.
  ASSERT_TRUE(holder->execute_batch(
      "BEGIN IMMEDIATE; INSERT INTO games (path, system, title) VALUES ('a','ds','A');"));
  // The holder commits once the writer waits for it.
  std::thread release([&] {
    // The release thread blocks until the writer is known to be waiting, and only then commits.
    // Success therefore shows that the writer waited rather than failing at its first attempt.
    ASSERT_TRUE(gate.waiting.wait());
    ASSERT_TRUE(holder->execute_batch("COMMIT"));
  });
  auto writer = open_db(file);
  ASSERT_TRUE(writer) << writer.error();
  auto ok = writer->execute_batch("INSERT INTO games (path, system, title) VALUES ('b','ds','B')");
  release.join();
  EXPECT_TRUE(ok) << ok.error();
  EXPECT_EQ(count(*writer, "SELECT count(*) FROM games"), 2);
}

TEST(Database, AWriteHeldBackByAnotherConnectionFailsAsBusyWhateverItsWords) {
  TempFolder dir;
  const auto file = dir / "library.db";
  auto holder = open_db(file);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->execute_batch(
      "BEGIN IMMEDIATE; INSERT INTO games (path, system, title) VALUES ('a','ds','A');"));
  auto writer = open_db(file);
  ASSERT_TRUE(writer) << writer.error();
  // A zero timeout makes the blocked write fail at once instead of waiting, so the Busy kind can
  // be checked without a second thread.
  ASSERT_TRUE(writer->set_busy_timeout(0));
  // Through a batch and through a prepared statement alike.
  auto batch = writer->execute_batch("INSERT INTO games (path, system, title) VALUES ('b','ds','B')");
  ASSERT_FALSE(batch);
  EXPECT_TRUE(batch.error().is(ErrorKind::Busy)) << batch.error();
  auto statement = writer->prepare("INSERT INTO games (path, system, title) VALUES ('c','ds','C')");
  ASSERT_TRUE(statement) << statement.error();
  auto stepped = statement->run();
  ASSERT_FALSE(stepped);
  EXPECT_TRUE(stepped.error().is(ErrorKind::Busy)) << stepped.error();
  // Passed on, the kind stays.
  auto passed = [&]() -> Status {
    LUMAVRIK_TRY(writer->execute_batch("DELETE FROM games"));
    return {};
  }();
  ASSERT_FALSE(passed);
  EXPECT_TRUE(passed.error().is(ErrorKind::Busy));
  // With the lock released, the insert into a missing table fails for another reason, and that
  // failure must not be labelled Busy.
  ASSERT_TRUE(holder->execute_batch("COMMIT"));

  // Other failures are not worth waiting out.
  auto wrong = writer->execute_batch("INSERT INTO nowhere VALUES (1)");
  ASSERT_FALSE(wrong);
  EXPECT_FALSE(wrong.error().is(ErrorKind::Busy)) << wrong.error();
}

TEST(Database, AWriteCommitsWhileAnotherConnectionIsPartWayThroughReadingTheGames) {
  // A long read of the whole library (the list, an export) must not hold back the page's small writes.
  TempFolder dir;
  const auto file = dir / "library.db";
  auto reader = open_db(file);
  ASSERT_TRUE(reader) << reader.error();
  ASSERT_TRUE(
      reader->execute_batch("INSERT INTO games (path, system, title) VALUES ('a','ds','A'), ('b','ds','B')"));
  // Ordered by path, so the first row is 'a' and the second is 'b'.
  auto rows = reader->prepare("SELECT favorite FROM games ORDER BY path");
  ASSERT_TRUE(rows);
  ASSERT_TRUE(*rows->step());  // the first row read, the statement still open

  auto writer = open_db(file);
  ASSERT_TRUE(writer) << writer.error();
  // The write must commit while the reader's statement is still open after its first row.
  auto written = writer->execute_batch("UPDATE games SET favorite = 1");
  EXPECT_TRUE(written) << written.error();
  EXPECT_EQ(count(*writer, "SELECT count(*) FROM games WHERE favorite = 1"), 2);

  // The reader goes on with the library as it was when it began.
  ASSERT_TRUE(*rows->step());
  // Row 'b' still reads favorite 0, because the open read keeps the snapshot it started with even
  // though the update has committed.
  EXPECT_EQ(*rows->column_int(0), 0);
}

// Rows enough that one commit leaves a write-ahead log of several thousand pages.
void write_a_long_log(Database& db, std::string_view prefix) {
  // The recursive CTE counts from 1 to 2000, and printf('%.4000c', 'x') repeats 'x' 4000 times, so
  // one statement commits about 8 MB. The prefix keeps paths unique across calls, as in 'a1' to
  // 'a2000', because path is UNIQUE.
  ASSERT_TRUE(db.execute_batch(
      fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                  "INSERT INTO games (path, system, title, summary) SELECT '{}' || i, 'ds', 'Jeu', "
                  "printf('%.4000c', 'x') "
                  "FROM n",
                  prefix)));
}

// Clears the process-wide runner on every way out of the test, including an early return from a
// failed ASSERT, so later tests never call a runner that captured this test's locals.
struct CheckpointRunnerReset {
  ~CheckpointRunnerReset() { set_checkpoint_runner(nullptr); }
};

TEST(Database, ACommitLeavingALongLogHandsItsCopyingToTheCheckpointRunner) {
  TempFolder dir;
  const auto file = dir / "library.db";
  CheckpointRunnerReset reset;
  std::vector<std::move_only_function<void()>> jobs;
  // The runner only stores each job, so the test decides when, or whether, the copying happens.
  set_checkpoint_runner([&](std::move_only_function<void()> job) { jobs.push_back(std::move(job)); });
  auto db = open_db(file);
  ASSERT_TRUE(db) << db.error();
  const auto empty_size = std::filesystem::file_size(file);

  // The commit returned with the pages still in the log only; the job copies them.
  write_a_long_log(*db, "a");
  ASSERT_EQ(jobs.size(), 1u);
  // An unchanged file size shows the commit did not copy any pages itself.
  EXPECT_EQ(std::filesystem::file_size(file), empty_size);
  jobs.front()();
  // 4 << 20 is 4 MiB. The roughly 8 MB of rows only reach the main file once the job runs.
  EXPECT_GT(std::filesystem::file_size(file), std::uintmax_t{4} << 20);

  // One job at a time: another long log waits for the one pending, dropped unrun here, to go.
  write_a_long_log(*db, "b");
  // The first job has already run, so the commit of "b" queues a second job.
  ASSERT_EQ(jobs.size(), 2u);
  write_a_long_log(*db, "c");
  // The job for "b" is still stored and has not run, so the commit of "c" adds no job.
  EXPECT_EQ(jobs.size(), 2u);
  // Dropping the unrun job counts as its end, so the next long commit may hand off a job again,
  // which brings the count back to 2.
  jobs.pop_back();
  write_a_long_log(*db, "d");
  EXPECT_EQ(jobs.size(), 2u);

  // Without a runner the committing connection copies them itself.
  set_checkpoint_runner(nullptr);
  const auto before = std::filesystem::file_size(file);
  write_a_long_log(*db, "e");
  // With no runner the count stays at 2, yet the file grows right after the commit.
  EXPECT_EQ(jobs.size(), 2u);
  EXPECT_GT(std::filesystem::file_size(file), before);
}

TEST(Database, TheLastConnectionToCloseLeavesItsLogToALaterCheckpoint) {
  // Closing would otherwise copy the log into the file and wait for the disk: every small command
  // closes its connection, often the last one open.
  TempFolder dir;
  const auto file = dir / "library.db";
  {
    auto db = open_db(file);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->execute_batch("INSERT INTO games (path, system, title) VALUES ('a','ds','A')"));
  }
  // SQLite names the log after the database file with "-wal" appended.
  const auto log = std::filesystem::path(file.string() + "-wal");
  ASSERT_TRUE(std::filesystem::exists(log));
  EXPECT_GT(std::filesystem::file_size(log), 0u);
  auto again = open_db(file);
  ASSERT_TRUE(again) << again.error();
  // Reopening reads the row from the log that was left behind.
  EXPECT_EQ(count(*again, "SELECT count(*) FROM games"), 1);
}

TEST(Database, EmptyingTheLogCopiesItIntoTheFileAndCreatesNothingWhereNoLibraryIs) {
  TempFolder dir;
  const auto file = dir / "library.db";
  const auto log = std::filesystem::path(file.string() + "-wal");
  {
    auto db = open_db(file);
    ASSERT_TRUE(db) << db.error();
    write_a_long_log(*db, "a");
  }
  // The closed connection left the whole 2000-row log in place, more than 4 MiB of it.
  ASSERT_GT(std::filesystem::file_size(log), std::uintmax_t{4} << 20);
  empty_library_log(file);
  // The log counts as emptied whether it has been deleted or truncated to zero bytes.
  EXPECT_TRUE(!std::filesystem::exists(log) || std::filesystem::file_size(log) == 0);
  EXPECT_GT(std::filesystem::file_size(file), std::uintmax_t{4} << 20);
  auto again = open_db(file);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(count(*again, "SELECT count(*) FROM games"), 2000);

  // Called on a path with no library, it must not create a database file there.
  empty_library_log(dir / "absent.db");
  EXPECT_FALSE(std::filesystem::exists(dir / "absent.db"));
}

TEST(Database, OpenLibraryUsesTheDataFolder) {
  TempFolder dir;
  // The last argument, 1, overwrites any XDG_DATA_HOME already set, so open_library resolves the
  // library inside the temporary folder.
  ASSERT_EQ(::setenv("XDG_DATA_HOME", dir.path().c_str(), 1), 0);
  auto db = open_library();
  ASSERT_TRUE(db) << db.error();
  EXPECT_TRUE(std::filesystem::exists(dir / "com.caldrenvoss.lumavrik" / "library.db"));
}

// Each read checks SQLite's storage class and does not convert. Integer and bool reads need
// INTEGER, text reads need TEXT, and only the optional reads accept NULL.
TEST(Database, ColumnReadsRefuseOtherStorageClasses) {
  TempFolder dir;
  auto db = Database::open(dir / "t.db", Database::kReadWrite | Database::kCreate);
  ASSERT_TRUE(db);
  auto row = db->prepare("SELECT 7, 'text', NULL, 1.5, x'00', '3'");
  ASSERT_TRUE(row);
  ASSERT_TRUE(*row->step());
  EXPECT_EQ(row->column_int(0), 7);
  EXPECT_EQ(row->column_bool(0), true);
  EXPECT_EQ(row->column_text(1), "text");
  EXPECT_EQ(*row->column_optional_int(2), std::nullopt);
  EXPECT_EQ(*row->column_optional_text(2), std::nullopt);
  struct Bad {
    int column;
    bool as_text;
    bool optional;
  } bad[] = {{0, true, false},  {0, true, true},  {1, false, false}, {1, false, true},
             {2, false, false}, {2, true, false}, {3, false, true},  {3, true, true},
             {4, false, true},  {4, true, true},  {5, false, false}};
  for (const auto& b : bad) {
    const bool failed =
        b.as_text ? (b.optional ? !row->column_optional_text(b.column) : !row->column_text(b.column))
                  : (b.optional ? !row->column_optional_int(b.column) : !row->column_int(b.column));
    EXPECT_TRUE(failed) << "column " << b.column;
  }
  // The message gives the storage class found, the index, the column's name, which here is the SQL
  // text '3', and the class expected.
  EXPECT_EQ(row->column_int(5).error(), "Invalid column type Text at index: 5, name: '3' (expected Integer)");
}

TEST(Database, SameStatementCanBeUsedWhileItsCachedCopyIsBusy) {
  TempFolder dir;
  auto db = Database::open(dir / "t.db", Database::kReadWrite | Database::kCreate);
  ASSERT_TRUE(db->execute_batch("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2);"));
  constexpr std::string_view sql = "SELECT v FROM t ORDER BY v";
  // While outer is still stepping, preparing the same SQL must produce a separate working
  // statement, not the busy cached one.
  auto outer = db->prepare(sql);
  ASSERT_TRUE(outer);
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  while (*outer->step()) {
    auto inner = db->prepare(sql);
    ASSERT_TRUE(inner);
    while (*inner->step()) pairs.emplace_back(*outer->column_int(0), *inner->column_int(0));
  }
  // Two outer rows times two inner rows gives 4 pairs.
  EXPECT_EQ(pairs.size(), 4u);
  // Handed back, the cached statement starts over with its bindings cleared.
  {
    auto bound = db->prepare("SELECT ?1");
    ASSERT_TRUE(bound->bind(1, std::int64_t{5}));
    ASSERT_TRUE(*bound->step());
  }
  auto again = db->prepare("SELECT ?1");
  ASSERT_TRUE(*again->step());
  // The parameter is unbound after the statement is handed back, and SQLite reads an unbound
  // parameter as NULL.
  EXPECT_EQ(*again->column_optional_int(0), std::nullopt);
}

// A Transaction dropped without commit rolls back its insert, so the count is 0. After commit()
// the second insert stays, so the count is 1.
TEST(Database, TransactionRollsBackUnlessCommitted) {
  TempFolder dir;
  auto db = open_db(dir / "library.db");
  ASSERT_TRUE(db);
  {
    auto tx = Transaction::begin(*db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db->execute_batch("INSERT INTO games (path, system, title) VALUES ('a','ds','A')"));
  }
  EXPECT_EQ(count(*db, "SELECT count(*) FROM games"), 0);
  {
    auto tx = Transaction::begin(*db);
    ASSERT_TRUE(db->execute_batch("INSERT INTO games (path, system, title) VALUES ('b','ds','B')"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(count(*db, "SELECT count(*) FROM games"), 1);
}

}  // namespace
}  // namespace lumavrik::library
