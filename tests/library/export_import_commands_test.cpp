// JSON and CSV export and JSON import of export_import_commands.cpp.
#include "library/export_import_commands.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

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

// Column order for fill_library's INSERT; each value tuple there follows it position by position.
constexpr std::string_view kColumns =
    "id, path, system, title, cover_path, metadata_checked, favorite, play_count, play_time_secs, "
    "last_played, "
    "added_at, kind, game_id, size_bytes, missing, title_locked, rating, notes, tags, launch_args, year, "
    "genres, "
    "developer, summary, resolution, hidden";

// Two visible games (one flagged missing) and a hidden one.
void fill_library() {
  // Game 7 packs commas, double quotes, a line feed, a tab, a control character, a negative size
  // and a tag holding a comma. Game 3 has a carriage return in its title and nulls nearly
  // everywhere. Game 9 is hidden.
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
  // The old 5000 bytes are longer than the new text, so any leftover tail would break the exact
  // comparison below.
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

// Only a comma, a double quote or a line feed forces quotes, and inner quotes are doubled.
// "alpha\r" stays bare. Tags are joined with ';', so "a;b,c" is quoted for its comma. NULLs are
// empty fields and flags are true or false.
TEST(LibraryExport, TheCsvExportQuotesEveryTextFieldThatNeedsIt) {
  TempHome home;
  fill_library();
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

TEST(LibraryExport, AnEmptyLibraryExportsAnEmptyArrayAndTheHeaderLine) {
  TempHome home;
  auto json = home.root() / "e.json";
  auto csv = home.root() / "e.csv";
  EXPECT_EQ(export_library(json.string()), 0u);
  EXPECT_EQ(export_csv(csv.string()), 0u);
  // No trailing line feed follows the JSON array, while the CSV header line ends with one.
  EXPECT_EQ(read_file(json), "[]");
  EXPECT_EQ(read_file(csv), std::string(kCsvHeader) + "\n");
}

TEST(LibraryExport, AFileThatCannotBeWrittenAnswersTheSystemError) {
  TempHome home;
  auto written = export_library((home.root() / "no/such/folder/e.json").string());
  ASSERT_FALSE(written);
  // System errors come back as the OS message followed by its number in parentheses.
  EXPECT_EQ(written.error(), "No such file or directory (os error 2)");
}

// A path the user picked may name anything: none of these may block the command or be read without end.
TEST(LibraryExport, OnlyRegularFilesAreWrittenAndNoneBlocks) {
  TempHome home;
  fill_library();
  const auto fifo = home.root() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // No reader: opening it to write would wait for one.
  for (auto export_to : {export_library, export_csv}) {
    // With no reader on the pipe, the open fails at once with error 6 instead of waiting.
    auto written = export_to(fifo.string());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "No such device or address (os error 6)");
  }
  // With a reader the pipe opens, and is refused before a byte is written.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  // The reader is opened non-blocking so that the test itself does not wait for a writer.
  ASSERT_GE(reader, 0);
  auto written = export_library(fifo.string());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Ce chemin n'est pas un fichier");
  char byte;
  // A read of 0 means the pipe is empty and the export has closed its end: not a byte was written.
  EXPECT_EQ(::read(reader, &byte, 1), 0);
  ::close(reader);

  // An existing file is replaced whole.
  const auto file = home.root() / "e.json";
  // A 10,000-byte file is longer than the export, so its first and last bytes show it was
  // replaced, not overwritten in place.
  write_file(file, std::string(10'000, 'x'));
  EXPECT_EQ(export_library(file.string()), 2u);
  EXPECT_EQ(read_file(file).front(), '[');
  EXPECT_EQ(read_file(file).back(), ']');
}

// A pipe, a character device and a folder are all refused as not files. The 600 MiB file is
// refused for passing 512 MiB. Without these checks, reading /dev/zero or a pipe would not end.
TEST(LibraryImport, OnlyRegularFilesOfBoundedSizeAreRead) {
  TempHome home;
  const auto fifo = home.root() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto huge = home.root() / "huge.json";
  write_file(huge, "[");
  // 600 shifted left by 20 is 600 MiB, past the 512 MiB limit, yet the sparse file costs no disk.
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

// A carriage return and a semicolon alone never trigger quoting. An empty text stays an empty
// field.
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
  // quote() keeps NULL, text and numbers apart, so a text '0' never compares equal to a number 0.
  // Rows are joined in id order and leave out the id.
  return query_text(
      "SELECT group_concat(r, char(10)) FROM (SELECT quote(path) || quote(system) || quote(title) || "
      "quote(cover_path) || quote(metadata_checked) || quote(favorite) || quote(play_count) || "
      "quote(play_time_secs) || quote(last_played) || quote(added_at) || quote(kind) || quote(game_id) || "
      "quote(size_bytes) || quote(missing) || quote(title_locked) || quote(rating) || quote(notes) || "
      "quote(tags) || "
      "quote(launch_args) || quote(year) || quote(genres) || quote(developer) || quote(summary) || "
      "quote(resolution) || quote(hidden) AS r FROM games ORDER BY id)");
}

// The second export, taken with every game visible, holds all three games. Importing it changes no
// stored value, not even game 7's hidden flag, except that game 7's missing flag is cleared.
// Setting it again by hand makes the rows compare equal.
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

  EXPECT_EQ(import_library(file.string()), 3u);
  exec_sql("UPDATE games SET missing = 1 WHERE id = 7");
  EXPECT_EQ(library_rows(), before);
  EXPECT_EQ(query_text("SELECT missing FROM games WHERE id = 7"), "1");
}

TEST(LibraryImport, AnExportCarriesTheUsersDataIntoAnotherLibrary) {
  TempHome home;
  fill_library();
  auto file = home.root() / "export.json";
  ASSERT_EQ(export_library(file.string()), 2u);

  TempHome other;
  FixedClock clock(1'800'000'000);
  // Each path is new here, so added_at comes from the clock, 1800000000, not from the file. The
  // export's cover_path, metadata_checked, missing, year and summary are not carried over; the
  // rest of what was compared is.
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
  // Paths compare case-sensitively, so "/g/game.gba" is added beside "/g/Game.gba". "GBA" in
  // capitals is skipped like "nope", and only the three entries with a known system count. The
  // positional array entry is accepted. The repeated path keeps "Other case" and play count 2.
  EXPECT_EQ(import_library(file.string(), clock), 3u);
  EXPECT_EQ(query_text("SELECT group_concat(path || ':' || title || ':' || play_count, '|') FROM "
                       "(SELECT * FROM games ORDER BY id)"),
            "/g/Game.gba:Stored:0|/g/game.gba:Other case:2|/g/new.nds:New:5");
  // The array entry's cover, metadata flag, missing flag, added_at, year and resolution are not
  // taken. Its added_at is 1234 from the clock, and the rest is kept.
  EXPECT_EQ(
      query_text(
          "SELECT quote(cover_path) || metadata_checked || favorite || play_time_secs || last_played || "
          "added_at || game_id || size_bytes || missing || title_locked || rating || notes || tags || "
          "launch_args || quote(year) || quote(resolution) FROM games WHERE path = '/g/new.nds'"),
      "NULL0150771234ID9013n[\"t\"]-aNULLNULL");
}

TEST(LibraryImport, AFileThatIsNotAValidExportChangesNothing) {
  TempHome home;
  struct Case {
    std::string bytes;
    std::string error;
  };
  // A leading byte order mark is rejected as an invalid start. Invalid UTF-8 yields a message
  // without the export prefix.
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
  auto missing = import_library((home.root() / "absent.json").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // The library was never opened, so never created.
  EXPECT_FALSE(fs::exists(home.data_dir() / "library.db"));
}

// A game that cannot be read fails the export before the file is touched: an earlier export stays.
TEST(LibraryExport, ALibraryThatCannotBeReadLeavesTheEarlierExport) {
  TempHome home;
  // 'many' is kept as text in play_count, so reading that game fails. The export stops before the
  // file is opened.
  exec_sql(
      "INSERT INTO games (path, system, title) VALUES ('/g/a.gba', 'gba', 'A'); "
      "INSERT INTO games (path, system, title, play_count) VALUES ('/g/z.gba', 'gba', 'Z', 'many')");
  for (const char* name : {"export.json", "export.csv"}) {
    SCOPED_TRACE(name);
    auto file = home.root() / name;
    write_file(file, "earlier");
    auto exported =
        std::string_view(name).ends_with(".json") ? export_library(file.string()) : export_csv(file.string());
    EXPECT_FALSE(exported);
    EXPECT_EQ(read_file(file), "earlier");
  }
}

// A library whose export passes the size of one write is written in pieces that join into the same
// text, in both formats, and the JSON reads back whole.
TEST(LibraryExport, ALargeExportIsTheSameTextWrittenInPieces) {
  TempHome home;
  // SQLite's printf with a precision on %c repeats 'x' 200 times. Across 6000 games that pushes
  // the JSON past 2 MiB.
  exec_sql(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
      "INSERT INTO games (path, system, title, added_at, notes, summary) "
      "SELECT '/g/' || i || '.gba', 'gba', 'Jeu ' || i, i, 'note' || char(10) || i, "
      "printf('%.*c', 200, 'x') FROM n");
  auto db = open_library();
  ASSERT_TRUE(db);
  auto games = list_visible_games(*db);
  ASSERT_TRUE(games);
  const auto json = home.root() / "export.json";
  const auto csv = home.root() / "export.csv";
  ASSERT_EQ(export_library(json.string()), 6000u);
  ASSERT_EQ(export_csv(csv.string()), 6000u);
  const std::string json_text = read_file(json);
  ASSERT_GT(json_text.size(), std::size_t{2} << 20);
  // EXPECT_TRUE over == keeps a failure from printing both multi-megabyte texts.
  EXPECT_TRUE(json_text == export_json_text(*games));
  EXPECT_TRUE(read_file(csv) == export_csv_text(*games));
  // Reading the large file back proves the pieces join into valid JSON.
  auto imported = import_library(json.string());
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(*imported, 6000u);
}

}  // namespace
}  // namespace lumavrik::library
