// JSON and CSV export and JSON import of commands.cpp.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "library/commands.hpp"
#include "library/export_format.hpp"
#include "library/store.hpp"
#include "support/library_fixture.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::library {
namespace {

namespace fs = std::filesystem;
using lumavrik::library_fixture::add_game;
using lumavrik::library_fixture::exec_sql;
using lumavrik::library_fixture::FixedClock;
using lumavrik::library_fixture::query_text;
using lumavrik::testing::read_file;
using lumavrik::testing::TempHome;
using lumavrik::testing::write_file;

// Column list for fill_library's INSERT. The values of each row follow this order, 26 columns in
// all.
constexpr std::string_view kColumns =
    "id, path, system, title, cover_path, metadata_checked, favorite, play_count, play_time_secs, "
    "last_played, "
    "added_at, kind, game_id, size_bytes, missing, title_locked, rating, notes, tags, launch_args, year, "
    "genres, "
    "developer, summary, resolution, hidden";

// Two visible games (one flagged missing) and a hidden one.
void fill_library() {
  // Row 7 carries commas, double quotes, a line feed, a tab, control byte 1, a negative size and
  // non-ASCII text, for the JSON escapes and CSV quoting. Row 3 has a title ending in a carriage
  // return and mostly NULLs. Row 9 is hidden.
  exec_sql(fmt::format(
      "INSERT INTO games ({}) VALUES "
      "(7, '/games/Zelda, \"Minish\".gba', 'gba', 'Zelda, \"Minish\"' || char(10) || 'Cap', '/c/7.jpg', 1, "
      "1, 3, "
      "600, 1700000000, 1690000000, NULL, 'AZL,E', -5, 1, 1, 4, 'n' || char(9) || 'o' || char(1), "
      "'[\"a\",\"b,c\"]', '--x', 2004, 'Action', 'Nintendo', 'é/€ 🎮', '2x', 0),"
      "(3, '/games/alpha.iso', 'gamecube_wii', 'alpha' || char(13), NULL, 0, 0, 0, 0, NULL, 5, 'gamecube', "
      "NULL, "
      "NULL, 0, 0, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0),"
      "(9, '/games/hidden.gba', 'gba', 'Hidden', NULL, 0, 0, 0, 0, NULL, 0, NULL, NULL, NULL, 0, 0, 0, NULL, "
      "NULL, "
      "NULL, NULL, NULL, NULL, NULL, NULL, 1)",
      kColumns));
}

TEST(LibraryExport, TheJsonExportHoldsEveryFieldOfTheVisibleGamesInTitleOrder) {
  TempHome home;
  fill_library();
  auto file = home.root() / "export.json";
  write_file(file, std::string(5000, 'x'));  // an older, longer file is replaced whole
  EXPECT_EQ(export_library(file.string()), 2u);
  EXPECT_EQ(read_file(file), R"([
  {
    "id": 3,
    "path": "/games/alpha.iso",
    "system": "gamecube_wii",
    "title": "alpha\r",
    "cover_path": null,
    "metadata_checked": false,
    "favorite": false,
    "play_count": 0,
    "play_time_secs": 0,
    "last_played": null,
    "added_at": 5,
    "kind": "gamecube",
    "game_id": null,
    "size_bytes": null,
    "missing": false,
    "title_locked": false,
    "rating": 0,
    "notes": null,
    "tags": [],
    "launch_args": null,
    "year": null,
    "genres": null,
    "developer": null,
    "summary": null,
    "resolution": null
  },
  {
    "id": 7,
    "path": "/games/Zelda, \"Minish\".gba",
    "system": "gba",
    "title": "Zelda, \"Minish\"\nCap",
    "cover_path": "/c/7.jpg",
    "metadata_checked": true,
    "favorite": true,
    "play_count": 3,
    "play_time_secs": 600,
    "last_played": 1700000000,
    "added_at": 1690000000,
    "kind": null,
    "game_id": "AZL,E",
    "size_bytes": -5,
    "missing": true,
    "title_locked": true,
    "rating": 4,
    "notes": "n\to\u0001",
    "tags": [
      "a",
      "b,c"
    ],
    "launch_args": "--x",
    "year": 2004,
    "genres": "Action",
    "developer": "Nintendo",
    "summary": "é/€ 🎮",
    "resolution": "2x"
  }
])");
}

// The CSV has fewer columns than the JSON. Nulls are empty fields, tags are joined with ';', and a
// field is quoted with doubled inner quotes only when it holds a comma, quote or line feed.
// "alpha\r" stays unquoted.
TEST(LibraryExport, TheCsvExportQuotesEveryTextFieldThatNeedsIt) {
  TempHome home;
  fill_library();
  // Gives the other row a comma outside its title, so quoting is checked in a second column.
  exec_sql("UPDATE games SET system = 'gba,x' WHERE id = 3");
  auto file = home.root() / "export.csv";
  EXPECT_EQ(export_csv(file.string()), 2u);
  EXPECT_EQ(
      read_file(file),
      "title,system,kind,game_id,favorite,rating,play_count,play_time_secs,size_bytes,year,genres,developer,"
      "tags,path\n"
      "alpha\r,\"gba,x\",gamecube,,false,0,0,0,,,,,,/games/alpha.iso\n"
      "\"Zelda, \"\"Minish\"\"\nCap\",gba,,\"AZL,E\",true,4,3,600,-5,2004,Action,Nintendo,\"a;b,c\","
      "\"/games/Zelda, \"\"Minish\"\".gba\"\n");
}

// With no games, both exports report 0. The JSON is "[]" with no line feed and the CSV is the
// header line alone.
TEST(LibraryExport, AnEmptyLibraryExportsAnEmptyArrayAndTheHeaderLine) {
  TempHome home;
  auto json = home.root() / "e.json";
  auto csv = home.root() / "e.csv";
  EXPECT_EQ(export_library(json.string()), 0u);
  EXPECT_EQ(export_csv(csv.string()), 0u);
  EXPECT_EQ(read_file(json), "[]");
  EXPECT_EQ(read_file(csv), std::string(kCsvHeader) + "\n");
}

// The error text carries the system message and its errno number.
TEST(LibraryExport, AFileThatCannotBeWrittenAnswersTheSystemError) {
  TempHome home;
  auto written = export_library((home.root() / "no/such/folder/e.json").string());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "No such file or directory (os error 2)");
}

// A path the user picked may name anything: none of these may block the command or be read without end.
TEST(LibraryExport, OnlyRegularFilesAreWrittenAndNoneBlocks) {
  // Each export target here must return promptly, whether a FIFO, with or without a reader, or an
  // existing file.
  TempHome home;
  fill_library();
  const auto fifo = home.root() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // No reader: opening it to write would wait for one.
  for (auto export_to : {export_library, export_csv}) {
    auto written = export_to(fifo.string());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "No such device or address (os error 6)");
  }
  // With a reader the pipe opens, and is refused before a byte is written.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto written = export_library(fifo.string());
  ASSERT_FALSE(written);
  // The open succeeds with a reader, so this refusal comes from a later check that the target is a
  // regular file.
  EXPECT_EQ(written.error(), "Ce chemin n'est pas un fichier");
  char byte;
  // A non-blocking read of an empty FIFO with no writer left returns 0. This shows that no byte
  // was written and the export closed its end.
  EXPECT_EQ(::read(reader, &byte, 1), 0);
  ::close(reader);

  // An existing file is replaced whole.
  const auto file = home.root() / "e.json";
  // A 10 000-byte older file: the first and last bytes show that no tail of it survives.
  write_file(file, std::string(10'000, 'x'));
  EXPECT_EQ(export_library(file.string()), 2u);
  EXPECT_EQ(read_file(file).front(), '[');
  EXPECT_EQ(read_file(file).back(), ']');
}

// Import refuses a FIFO, a character device and a directory as not files. It refuses a 600 MiB
// sparse file by its size against the 512 MiB limit, without reading it.
TEST(LibraryImport, OnlyRegularFilesOfBoundedSizeAreRead) {
  TempHome home;
  const auto fifo = home.root() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto huge = home.root() / "huge.json";
  write_file(huge, "[");
  fs::resize_file(huge, std::uintmax_t{600} << 20);  // sparse: nothing is really written
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {fifo, "Ce chemin n'est pas un fichier"},
      {"/dev/zero", "Ce chemin n'est pas un fichier"},
      {home.root(), "Ce chemin n'est pas un fichier"},
      {huge, "Fichier trop volumineux (plus de 512 Mio)"},
  };
  for (const auto& c : cases) {
    auto imported = import_library(c.path.string());
    ASSERT_FALSE(imported) << c.path;
    EXPECT_EQ(imported.error(), c.error) << c.path;
  }
}

// A carriage return alone or a semicolon does not cause quoting. Inner double quotes are doubled.
TEST(LibraryExport, CsvFieldsAreQuotedForCommasQuotesAndLineFeedsOnly) {
  for (auto [text, field] : {std::pair{"plain", "plain"},
                             {"", ""},
                             {"a,b", "\"a,b\""},
                             {"say \"hi\"", "\"say \"\"hi\"\"\""},
                             {"two\nlines", "\"two\nlines\""},
                             {"cr\ronly", "cr\ronly"},
                             {"a;b", "a;b"}})
    EXPECT_EQ(csv_field(text), field) << text;
}

// All stored columns but the id, in a form that compares whole rows.
std::string library_rows() {
  // quote() tells NULL from '' and text from numbers, so a single string compares every column of
  // every row, ordered by id.
  return query_text(
      "SELECT group_concat(r, char(10)) FROM (SELECT quote(path) || quote(system) || quote(title) || "
      "quote(cover_path) || quote(metadata_checked) || quote(favorite) || quote(play_count) || "
      "quote(play_time_secs) || quote(last_played) || quote(added_at) || quote(kind) || quote(game_id) || "
      "quote(size_bytes) || quote(missing) || quote(title_locked) || quote(rating) || quote(notes) || "
      "quote(tags) || "
      "quote(launch_args) || quote(year) || quote(genres) || quote(developer) || quote(summary) || "
      "quote(resolution) || quote(hidden) AS r FROM games ORDER BY id)");
}

// Hides 9 and shows 7, so the first export holds 2 entries. The file is then overwritten by an
// export of all 3. The test hides 7 again, snapshots, imports and restores 7's missing flag: equal
// rows prove that only missing changed and that hidden survived the import.
TEST(LibraryImport, ImportingTheLibrarysOwnExportOnlyClearsTheMissingFlags) {
  TempHome home;
  fill_library();
  exec_sql("UPDATE games SET hidden = 0 WHERE id = 9; UPDATE games SET hidden = 1 WHERE id = 7");
  auto file = home.root() / "export.json";
  ASSERT_EQ(export_library(file.string()), 2u);
  exec_sql("UPDATE games SET hidden = 0");
  ASSERT_EQ(export_library(file.string()), 3u);
  exec_sql("UPDATE games SET hidden = 1 WHERE id = 7");
  auto before = library_rows();

  // All 3 entries merge, matched by path onto the existing rows.
  EXPECT_EQ(import_library(file.string()), 3u);
  exec_sql("UPDATE games SET missing = 1 WHERE id = 7");
  EXPECT_EQ(library_rows(), before);
  EXPECT_EQ(query_text("SELECT missing FROM games WHERE id = 7"), "1");
}

// The import runs after a second TempHome is made, with a clock at 1'800'000'000. Only the two
// exported games appear. added_at takes the clock, not the exported dates, while cover_path,
// metadata_checked, missing, year and summary are not carried over. Counters, last play, lock,
// rating, notes, tags, launch_args and disc facts are carried over.
TEST(LibraryImport, AnExportCarriesTheUsersDataIntoAnotherLibrary) {
  TempHome home;
  fill_library();
  auto file = home.root() / "export.json";
  ASSERT_EQ(export_library(file.string()), 2u);

  TempHome other;
  FixedClock clock(1'800'000'000);
  EXPECT_EQ(import_library(file.string(), clock), 2u);
  EXPECT_EQ(
      query_text(
          "SELECT group_concat(r, char(10)) FROM (SELECT quote(path) || quote(title) || quote(cover_path) || "
          "quote(metadata_checked) || quote(favorite) || quote(play_count) || quote(play_time_secs) || "
          "quote(last_played) || quote(added_at) || quote(kind) || quote(game_id) || quote(size_bytes) || "
          "quote(missing) || quote(title_locked) || quote(rating) || quote(notes) || quote(tags) || "
          "quote(launch_args) || quote(year) || quote(summary) AS r FROM games ORDER BY path)"),
      "'/games/Zelda, \"Minish\".gba''Zelda, \"Minish\"\nCap'NULL0136001700000000"
      "1800000000NULL'AZL,E'-501"
      "4'n\to\x01''[\"a\",\"b,c\"]''--x'NULLNULL\n"
      "'/games/alpha.iso''alpha\r'NULL0000NULL1800000000'gamecube'NULLNULL000NULLNULLNULLNULLNULL");
}

// One stored game, then a one-entry import over it.
struct MergeCase {
  const char* name;
  const char* stored;  // assignments applied to the stored game first ("" for none)
  const char* entry;   // keys added to the entry, which holds path, system "gba", title "Imported"
  const char* column;
  const char* expected;
};

// This fixture's name hides the library's ImportMerge class in this namespace, so the later tests
// name the class with its full qualification.
class ImportMerge : public ::testing::TestWithParam<MergeCase> {};

// Each case stores one game, applies its assignments, imports a one-entry file for the same path
// and reads one expression back. A single row afterwards shows the entry merged instead of adding
// a row.
TEST_P(ImportMerge, MergesTheEntryIntoTheStoredGame) {
  const auto& c = GetParam();
  TempHome home;
  auto id = add_game("/g/game.gba", "gba", "Stored");
  // An empty stored string skips the UPDATE.
  if (*c.stored) exec_sql(fmt::format("UPDATE games SET {} WHERE id = {}", c.stored, id));
  auto file = home.root() / "import.json";
  // The doubled braces are literal braces in fmt. The comma is inserted only when the case adds
  // keys, so the JSON stays valid.
  write_file(file, fmt::format(R"([{{"id":99,"path":"/g/game.gba","system":"gba","title":"Imported",)"
                               R"("metadata_checked":true{}{}}}])",
                               *c.entry ? "," : "", c.entry));
  auto merged = import_library(file.string());
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(*merged, 1u);
  EXPECT_EQ(query_text(fmt::format("SELECT {} FROM games WHERE id = {}", c.column, id)), c.expected);
  EXPECT_EQ(query_text("SELECT COUNT(*) FROM games"), "1");
}

// The rules the cases pin: counters and rating take the larger value, favorite is taken from the
// entry and false when absent, and last_played takes the earlier time unless the entry's is null.
// The title is taken only from a locked entry, and the lock is never cleared. Stored notes,
// launch_args and tags win, otherwise entry text is stored as is. Tags are trimmed, blanks dropped
// and duplicates merged ignoring case, keeping the first spelling. An empty array leaves NULL.
// Disc facts are replaced unless kind is null, missing is cleared and hidden kept.
INSTANTIATE_TEST_SUITE_P(
    Rules, ImportMerge,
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

// The entry path /g/game.gba differs in case from the stored one, so it adds a row: path matching
// keys on the exact text. "GBA" and "nope" are unknown systems and are skipped. The positional
// array follows the export's field order. The fifth entry merges into the row the first created,
// keeping "Other case" and the larger play_count. The count of 3 counts both merges.
TEST(LibraryImport, NewPathsAreAddedUnknownSystemsSkippedAndRepeatedPathsMergedTwice) {
  TempHome home;
  add_game("/g/Game.gba", "gba", "Stored");
  FixedClock clock(1'234);
  auto file = home.root() / "import.json";
  write_file(file, R"([
    {"id":1,"path":"/g/game.gba","system":"gba","title":"Other case","metadata_checked":false,"play_count":2},
    {"id":2,"path":"/g/x.iso","system":"GBA","title":"Capitals","metadata_checked":false},
    {"id":3,"path":"/g/y.iso","system":"nope","title":"Unknown","metadata_checked":false},
    [4,"/g/new.nds","ds","New",null,true,true,5,50,77,1,null,"ID",9,true,true,3,"n",["t"],"-a",1,"g","d","s","r"],
    {"id":5,"path":"/g/game.gba","system":"gba","title":"Again","metadata_checked":false,"play_count":1}
  ])");
  EXPECT_EQ(import_library(file.string(), clock), 3u);
  EXPECT_EQ(query_text("SELECT group_concat(path || ':' || title || ':' || play_count, '|') FROM "
                       "(SELECT * FROM games ORDER BY id)"),
            "/g/Game.gba:Stored:0|/g/game.gba:Other case:2|/g/new.nds:New:5");
  // The new row ignores the entry's metadata_checked, added_at, missing, year and resolution.
  // added_at comes from the clock, 1234.
  EXPECT_EQ(
      query_text(
          "SELECT quote(cover_path) || metadata_checked || favorite || play_time_secs || last_played || "
          "added_at || game_id || size_bytes || missing || title_locked || rating || notes || tags || "
          "launch_args || quote(year) || quote(resolution) FROM games WHERE path = '/g/new.nds'"),
      "NULL0150771234ID9013n[\"t\"]-aNULLNULL");
}

// Every bad file is refused whole before anything is merged: a missing required field in the
// second entry, a leading byte-order mark, text after the array and invalid UTF-8. The errors
// report where parsing stopped.
TEST(LibraryImport, AFileThatIsNotAValidExportChangesNothing) {
  TempHome home;
  struct Case {
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"([{"id":1,"path":"/a","system":"gba","title":"A","metadata_checked":false},)"
       R"({"id":2,"path":"/b","system":"gba","title":"B"}])",
       "Fichier d'export invalide : missing field `metadata_checked` at line 1 column 121"},
      {"\xEF\xBB\xBF[]", "Fichier d'export invalide : expected value at line 1 column 1"},
      {"[] []", "Fichier d'export invalide : trailing characters at line 1 column 4"},
      {"[\"\xff\"]", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto file = home.root() / "bad.json";
    write_file(file, c.bytes);
    auto imported = import_library(file.string());
    ASSERT_FALSE(imported) << c.bytes;
    EXPECT_EQ(imported.error(), c.error);
  }
  // A missing file reports the system error.
  auto missing = import_library((home.root() / "absent.json").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // The library was never opened, so never created.
  EXPECT_FALSE(fs::exists(home.data_dir() / "library.db"));
}

// ABORT refuses only the statement for b. a stays merged, c is never tried, and the message uses
// the singular count.
TEST(LibraryImport, AFailingStatementStopsTheImportAndKeepsWhatWasMergedBefore) {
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
TEST(LibraryImport, AnEntryThatRollsTheTransactionBackKeepsTheEntriesBeforeIt) {
  // The ROLLBACK on c undoes the transaction, yet a and b end up stored with favorite set. The
  // count and the rows show that the entries before c were entered again.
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
  // ++now_ makes the first reading 1 and every later one larger. now_ is mutable because the
  // method is const.
  std::int64_t now_seconds() const override { return ++now_; }

 private:
  mutable std::int64_t now_ = 0;
};

// When the library cannot keep the entries before the failing one either (the disk is still full
// when they are entered again), the count says so. Batches end after 10 ms, so a busy machine may
// commit the first entries in a batch of their own: the count is checked against the library.
TEST(LibraryImport, TheCountOfAStoppedImportIsWhatTheLibraryReallyKept) {
  // Both cases fail c first. Then the first case rolls back any insert dated after 3, so every
  // re-entry fails. The second case refuses only b's re-entry. How many entries stay depends on
  // whether an earlier batch had committed.
  const std::pair<const char*, const char*> cases[] = {
      {"the whole batch rolled back again",
       "WHEN NEW.added_at > 3 BEGIN SELECT RAISE(ROLLBACK, 'database or disk is full'); END"},
      {"the second entry refused again",
       "WHEN NEW.path = '/g/b.gba' AND NEW.added_at > 3 "
       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"},
  };
  // Indexed by the number of games kept: none, one (singular) or two (plural).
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
    auto merge = lumavrik::library::ImportMerge::start(*decoded, clock);
    ASSERT_TRUE(merge) << merge.error();
    // Keeps merging while each batch succeeds and reports more. The loop ends on false or on an
    // error, and the assertion demands an error.
    Result<bool> more = true;
    while (more && *more) more = merge->merge_next_batch();
    ASSERT_FALSE(more);

    const auto kept = std::stoull(query_text("SELECT count(*) FROM games"));
    // Bounds kept before it indexes stopped.
    ASSERT_LT(kept, std::size(stopped));
    // The merge's own count, the error's count and the table must all agree.
    EXPECT_EQ(merge->merged(), kept);
    EXPECT_EQ(more.error(), stopped[kept]);
    EXPECT_EQ(query_text("SELECT count(*) FROM games WHERE path = '/g/c.gba'"), "0");
  }
}

// Each batch is a transaction of its own: the batches before a failing entry stay, the failing one
// keeps the entries before it, and the merge is then over.
TEST(LibraryImport, AMergeInBatchesKeepsEveryEntryBeforeAFailureAndThenEnds) {
  // The rollback at entry 1500 comes after several batches. The counts taken after each batch
  // never fall, the first batch commits something, and the end leaves exactly 1500 rows. A maximum
  // number of 1499 means entries 0 to 1499 are all kept.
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
  auto merge = lumavrik::library::ImportMerge::start(*decoded);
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
  // Once stopped, the merge answers success with no more batches instead of failing again.
  auto after = merge->merge_next_batch();
  ASSERT_TRUE(after) << after.error();
  EXPECT_FALSE(*after);
}

// Thousands of entries go in batches; every one of them is merged, across batch boundaries.
TEST(LibraryImport, ALargeImportMergesEveryEntry) {
  // 2345 entries span several batches, and every one must arrive with its rating.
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

// A game that cannot be read fails the export before the file is touched: an earlier export stays.
TEST(LibraryExport, ALibraryThatCannotBeReadLeavesTheEarlierExport) {
  // SQLite keeps 'many' as text in play_count, so reading that game fails. Each export must then
  // fail with the earlier file's bytes left as they were.
  TempHome home;
  exec_sql(
      "INSERT INTO games (path, system, title) VALUES ('/g/a.gba', 'gba', 'A'); "
      "INSERT INTO games (path, system, title, play_count) VALUES ('/g/z.gba', 'gba', 'Z', 'many')");
  for (const char* name : {"export.json", "export.csv"}) {
    SCOPED_TRACE(name);
    auto file = home.root() / name;
    write_file(file, "earlier");
    // Chooses the JSON or CSV export by the file's extension.
    auto exported =
        std::string_view(name).ends_with(".json") ? export_library(file.string()) : export_csv(file.string());
    EXPECT_FALSE(exported);
    EXPECT_EQ(read_file(file), "earlier");
  }
}

// A library whose export passes the size of one write is written in pieces that join into the same
// text, in both formats, and the JSON reads back whole.
TEST(LibraryExport, ALargeExportIsTheSameTextWrittenInPieces) {
  // 6000 games with a two-line note and a long summary make the export large enough to be written
  // in pieces.
  TempHome home;
  exec_sql(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
      "INSERT INTO games (path, system, title, added_at, notes, summary) "
      "SELECT '/g/' || i || '.gba', 'gba', 'Jeu ' || i, i, 'note' || char(10) || i, "
      "printf('%.*c', 200, 'x') FROM n");
  // The same visible games give the expected texts through export_json_text and export_csv_text,
  // for comparison with the files.
  auto db = open_library();
  ASSERT_TRUE(db);
  auto games = list_visible_games(*db);
  ASSERT_TRUE(games);
  const auto json = home.root() / "export.json";
  const auto csv = home.root() / "export.csv";
  ASSERT_EQ(export_library(json.string()), 6000u);
  ASSERT_EQ(export_csv(csv.string()), 6000u);
  const std::string json_text = read_file(json);
  // More than 2 MiB of JSON makes sure the file really took several writes.
  ASSERT_GT(json_text.size(), std::size_t{2} << 20);
  // EXPECT_TRUE on == keeps a failure from printing both multi-megabyte texts.
  EXPECT_TRUE(json_text == export_json_text(*games));
  EXPECT_TRUE(read_file(csv) == export_csv_text(*games));
  // The large JSON must also read back whole, all 6000 entries.
  auto imported = import_library(json.string());
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(*imported, 6000u);
}

}  // namespace
}  // namespace lumavrik::library
