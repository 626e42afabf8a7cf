// The enrichment job: candidates, names and providers tried, what is written for each outcome, the
// progress events, the remote covers, a busy library; then whole runs against the local services.
#include "metadata/enrichment.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "library/store.hpp"
#include "library/titles.hpp"
#include "metadata/commands.hpp"
#include "metadata/libretro.hpp"
#include "metadata/metadata_service.hpp"
#include "metadata/url_encoding.hpp"
#include "settings/app_data.hpp"
#include "support/library_fixture.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::metadata {
namespace {

namespace fs = std::filesystem;
using library_fixture::add_game;
using library_fixture::exec_sql;
using library_fixture::query_text;
using metadata_test::image_answer;
using metadata_test::jpeg_bytes;
using metadata_test::json_answer;
using metadata_test::MetadataService;
using metadata_test::png_bytes;
using metadata_test::ServiceEnvironment;
using metadata_test::status_answer;
using metadata_test::webp_bytes;
using testing::read_file;
using testing::RecordingSink;
using testing::TempHome;

using Script = std::function<SearchResult(std::string_view title)>;

// A successful search that found nothing: an empty optional, as opposed to fail(), which is an
// error.
SearchResult not_found(std::string_view) {
  return std::optional<GameMetadata>();
}

// A provider that answers from a script and writes each search into a shared log as "name:title".
class ScriptedProvider final : public MetadataProvider {
 public:
  // The log is held by reference, so the vector it names must outlive the provider. The fixture's
  // `searches` member does.
  ScriptedProvider(std::string name, std::vector<std::string>& log, Script script)
      : name_(std::move(name)), log_(log), script_(std::move(script)) {}

  // Records "name:title" before answering, so tests can check both the order of providers and the
  // names each was asked.
  SearchResult search(std::string_view title, library::SystemId system) override {
    log_.push_back(name_ + ":" + std::string(title));
    last_system = system;
    return script_(title);
  }

  // Stays kNoSystem until the first search.
  library::SystemId last_system = library::kNoSystem;

 private:
  std::string name_;
  std::vector<std::string>& log_;
  Script script_;
};

// Reads the application's log file, or returns an empty string when log_file_path gives no path.
std::string log_text() {
  auto path = settings::log_file_path();
  return path ? read_file(*path) : std::string();
}

// Runs the enrichment job with scripted providers over the temporary home's library. `searches` is
// shared by all providers, so it shows the exact order in which the job asks them.
class EnrichmentTest : public ::testing::Test {
 protected:
  // Providers A, B and C, asked in that order.
  void script(Script a, Script b = not_found, Script c = not_found) {
    // The providers are rebuilt on each call, so a test can script a second run differently. The
    // search log is not cleared here.
    providers.clear();
    providers.push_back(std::make_unique<ScriptedProvider>("A", searches, std::move(a)));
    providers.push_back(std::make_unique<ScriptedProvider>("B", searches, std::move(b)));
    providers.push_back(std::make_unique<ScriptedProvider>("C", searches, std::move(c)));
  }

  // Opens a new library connection for each run. If opening fails, the failure is recorded and
  // returned as the run's error.
  Result<MetadataReport> run(BusyRetry busy = {}) {
    auto db = library::open_library();
    EXPECT_TRUE(db) << db.error();
    if (!db) return fail(db.error());
    return run_with(*db, std::move(busy));
  }

  // Each run gets its own HTTP client for cover downloads. Progress events go to the recording
  // sink, and the busy policy controls waiting on a locked library.
  Result<MetadataReport> run_with(library::Database& db, BusyRetry busy) {
    auto client = settings::http_client();
    return run_enrichment({.db = db,
                           .providers = providers,
                           .cover_client = client,
                           .covers_folder = covers,
                           .events = events,
                           .busy = std::move(busy)});
  }

  // Reads the given columns of one game's row as text, as query_text returns it.
  std::string row(std::int64_t id, std::string_view columns) {
    return query_text(fmt::format("SELECT {} FROM games WHERE id = {}", columns, id));
  }

  TempHome home;
  // Downloaded covers go to <data dir>/covers/<id>.<extension>.
  fs::path covers = home.data_dir() / "covers";
  // The local server that cover addresses point at.
  MetadataService images;
  RecordingSink events;
  std::vector<std::string> searches;
  // Asked in vector order. script() fills it with A, B and C.
  std::vector<std::unique_ptr<MetadataProvider>> providers;
};

// For a game known by its file, the stored title is never tried. The file's stem comes first, then
// its tidied forms: bracket flags dropped, then region, and underscores turned into spaces. A name
// is never repeated. A trailing slash still yields the folder's name, only the last extension is
// dropped, and a path with no usable name ("/" or bytes that are not UTF-8) falls back to the
// title. "EBOOT" is just a name for a gba game.
TEST(NamesToTry, FileStemThenItsTidiedForm) {
  struct Case {
    const char* path;
    const char* title;
    std::vector<std::string> names;
    // Every case here is a gba game unless it says otherwise.
    const char* system = "gba";
  };
  const Case cases[] = {
      {"/g/Metroid Fusion (Europe) [!].gba",
       "Metroid Fusion",
       {"Metroid Fusion (Europe) [!]", "Metroid Fusion (Europe)", "Metroid Fusion"}},
      {"/g/Advance_Wars.gba", "x", {"Advance_Wars", "Advance Wars"}},
      {"/g/Plain.gba", "Other", {"Plain"}},
      {"/g/Folder Game", "t", {"Folder Game"}},
      {"/g/Folder Game (USA)/", "t", {"Folder Game (USA)", "Folder Game"}},
      {"/g/archive.tar.gz", "t", {"archive.tar"}},
      {"/", "Title (J)", {"Title (J)", "Title"}},
      {"/g/\xff\xfe.gba", "Stored", {"Stored"}},
      {"/g/EBOOT.gba", "Other", {"EBOOT"}},
  };
  for (const auto& c : cases) {
    library::Game game{.path = c.path, .system = c.system, .title = c.title};
    EXPECT_EQ(names_to_try(game), c.names) << c.path;
  }
}

// Groups the thumbnail sets leave out are dropped before the region. "(Unl)" and "(Aftermarket)"
// go in one step, while "(Proto)" and "(Pirate)" are kept for one more name. A date is dropped at
// once, so "(USA) (1999-06-15) (Proto)" is also tried as "(USA) (Proto)".
TEST(NamesToTry, CurrentDumpSetNamesAreAlsoTriedWithoutTheirAddedFlags) {
  struct Case {
    const char* path;
    const char* system;
    std::vector<std::string> names;
  };
  // Current dump set file names; the thumbnail sets name these games without the added groups.
  const Case cases[] = {
      {"/g/Piecrust (World) (Unl).gbc", "gb", {"Piecrust (World) (Unl)", "Piecrust (World)", "Piecrust"}},
      {"/g/Cells & Bombs (World) (Aftermarket) (Unl).md",
       "genesis",
       {"Cells & Bombs (World) (Aftermarket) (Unl)", "Cells & Bombs (World)", "Cells & Bombs"}},
      {"/g/Wildwaters (USA) (1999-06-15) (Proto).z64",
       "n64",
       {"Wildwaters (USA) (1999-06-15) (Proto)", "Wildwaters (USA) (Proto)", "Wildwaters"}},
      {"/g/14-in-1 (Taiwan) (En) (Aftermarket) (Pirate).md",
       "genesis",
       {"14-in-1 (Taiwan) (En) (Aftermarket) (Pirate)", "14-in-1 (Taiwan) (En) (Pirate)",
        "14-in-1 (Taiwan) (En)", "14-in-1"}},
  };
  for (const auto& c : cases) {
    // The title is what a scan would make from the stem, so these games count as named by their
    // files.
    const std::string stem = std::filesystem::path(c.path).stem();
    library::Game game{.path = c.path, .system = c.system, .title = library::clean_title(stem)};
    EXPECT_EQ(names_to_try(game), c.names) << c.path;
  }
}

// For folder games and packages the stored title comes first, with line breaks joined by a space.
// Then comes the dump's name: the folder above PS3_GAME, the folder holding a PS4 eboot, or a Vita
// package's stem. Then come its forms without serial and without region. Names that are title ids
// add nothing. A name equal to one already listed is left out, as the tidied "Demon's Souls"
// shows.
TEST(NamesToTry, GamesNamedByTheirFilesTryTheirDumpsNameAfterTheirTitle) {
  struct Case {
    const char* path;
    const char* system;
    const char* title;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      // The folder above PS3_GAME carries the name the thumbnail sets use, region included.
      {"/g/AquaPazza - AquaPlus Dream Match (USA)/PS3_GAME/USRDIR/EBOOT.BIN",
       "ps3",
       "AquaPazza: AquaPlus Dream Match",
       {"AquaPazza: AquaPlus Dream Match", "AquaPazza - AquaPlus Dream Match (USA)",
        "AquaPazza - AquaPlus Dream Match"}},
      {"/g/Demon's Souls (USA)/PS3_GAME/USRDIR/EBOOT.BIN",
       "ps3",
       "Demon's Souls",
       {"Demon's Souls", "Demon's Souls (USA)"}},
      // A folder named with its serial is also asked without it, the region kept.
      {"/g/Demon's Souls (USA) [BLUS30443]/PS3_GAME/USRDIR/EBOOT.BIN",
       "ps3",
       "Demon's Souls\u2122",
       {"Demon's Souls\u2122", "Demon's Souls (USA) [BLUS30443]", "Demon's Souls (USA)", "Demon's Souls"}},
      {"/g/Resistance [BCUS98107]/PS3_GAME/USRDIR/EBOOT.BIN",
       "ps3",
       "Resistance: Fall of Man",
       {"Resistance: Fall of Man", "Resistance [BCUS98107]", "Resistance"}},
      // A title stored on two lines by an earlier scan is asked on one.
      {"/g/Metal Gear Solid 4 - Guns of the Patriots (USA)/PS3_GAME/USRDIR/EBOOT.BIN",
       "ps3",
       "METAL GEAR SOLID 4\nGUNS OF THE PATRIOTS",
       {"METAL GEAR SOLID 4 GUNS OF THE PATRIOTS", "Metal Gear Solid 4 - Guns of the Patriots (USA)",
        "Metal Gear Solid 4 - Guns of the Patriots"}},
      {"/g/Bloodborne (USA)/eboot.bin",
       "ps4",
       "Bloodborne\u2122",
       {"Bloodborne\u2122", "Bloodborne (USA)", "Bloodborne"}},
      {"/g/Persona 4 Golden (USA).vpk",
       "psvita",
       "P4G",
       {"P4G", "Persona 4 Golden (USA)", "Persona 4 Golden"}},
      // A folder or package named by the title id says nothing more; neither does EBOOT.BIN.
      {"/g/CUSA00207/eboot.bin", "ps4", "Bloodborne", {"Bloodborne"}},
      {"/g/BLUS-30001/PS3_GAME/USRDIR/EBOOT.BIN", "ps3", "Resistance", {"Resistance"}},
      {"/g/PPSA01325/eboot.bin",
       "ps5",
       "Astro's Playroom (Demo)",
       {"Astro's Playroom (Demo)", "Astro's Playroom"}},
      {"/g/PCSE00120.vpk", "psvita", "P4G", {"P4G"}},
      {"/g/Delta/USRDIR/EBOOT.BIN", "ps3", "Delta Game", {"Delta Game"}},
      // A package without a title inside was named after its file by the scan.
      {"/g/Persona 4 Golden (USA).vpk",
       "psvita",
       "Persona 4 Golden",
       {"Persona 4 Golden (USA)", "Persona 4 Golden"}},
  };
  for (const auto& c : cases) {
    library::Game game{.path = c.path, .system = c.system, .title = c.title};
    EXPECT_EQ(names_to_try(game), c.names) << c.path;
  }
}

// The box-art names of the public PlayStation 3 thumbnail repository, whole, one a line.
std::vector<std::string> ps3_listing() {
  // The listing is read from the source tree, so the test depends on that file being checked in
  // beside it.
  const std::string text = read_file(fs::path(LUMAVRIK_SOURCE_DIR) /
                                     "tests/metadata/listings/sony_playstation_3_named_boxarts.txt");
  std::vector<std::string> names;
  // Splits on line feeds and skips empty lines. find() returns npos on the last line, and min()
  // turns it into the text's size. For "a\n\nb" the loop yields "a", skips the empty line and
  // yields "b".
  for (std::size_t at = 0; at < text.size();) {
    const auto end = std::min(text.find('\n', at), text.size());
    if (end > at) names.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// What a game's names find on a thumbnail server holding `listing`, asked as the job asks libretro.
class ThumbnailListing {
 public:
  // Only the encoded address of each listed name is given a 200 answer to HEAD, so a name outside
  // the listing finds nothing.
  explicit ThumbnailListing(const std::vector<std::string>& listing, std::string_view folder) {
    for (const auto& name : listing)
      service_.always(fmt::format("HEAD /{}/Named_Boxarts/{}.png", encode_path_segment(folder),
                                  encode_path_segment(name)),
                      status_answer(200));
  }

  // The cover's address, or empty.
  std::string cover_of(const library::Game& game) {
    // The system is dereferenced without a check, so every game given to cover_of must have a
    // known system.
    const auto system = *library::system_by_id(game.system);
    // Tries the names in the job's order and stops at the first one the server knows, so the
    // result is the address the job itself would find.
    for (const auto& name : names_to_try(game)) {
      auto found = provider_.search_file(name, system, {.extension = "bin"});
      EXPECT_TRUE(found) << found.error();
      // `found` is a Result holding an optional match. A match from this provider is expected to
      // carry a cover address.
      if (found && *found) return *(*found)->cover_url;
    }
    return "";
  }

  std::string url(std::string_view folder, std::string_view name) const {
    return service_.url(
        fmt::format("/{}/Named_Boxarts/{}.png", encode_path_segment(folder), encode_path_segment(name)));
  }

 private:
  // Declared before provider_ so it is constructed first: the provider is built from its origin.
  MetadataService service_;
  LibretroProvider provider_{service_.origin()};
};

TEST(ThumbnailListings, EveryPlayStation3BoxArtIsFoundFromItsFolderWithOrWithoutASerial) {
  const auto listing = ps3_listing();
  // Guards against a truncated or replaced listing file.
  ASSERT_EQ(listing.size(), 67u);
  constexpr std::string_view kFolder = "Sony - PlayStation 3";
  ThumbnailListing server(listing, kFolder);
  std::size_t plain = 0;
  std::size_t with_serial = 0;
  for (const auto& name : listing) {
    // The title a parameter file gives: no region, the subtitle after a colon.
    std::string title = library::clean_title(name);
    // The first " - " becomes ": ", as a parameter file writes a subtitle. For example, "AquaPazza
    // - AquaPlus Dream Match (USA)" gives "AquaPazza: AquaPlus Dream Match" once clean_title has
    // dropped the region.
    if (const auto dash = title.find(" - "); dash != std::string::npos) title.replace(dash, 3, ": ");
    const std::string expected = server.url(kFolder, name);
    // Each name is tried as a bare folder and with a serial appended. Each form has its own
    // counter, so a failure shows which form broke.
    for (const auto& [folder, count] :
         {std::pair{name, &plain}, std::pair{name + " [BLUS30443]", &with_serial}}) {
      const library::Game game{
          .path = "/games/" + folder + "/PS3_GAME/USRDIR/EBOOT.BIN", .system = "ps3", .title = title};
      const std::string cover = server.cover_of(game);
      EXPECT_EQ(cover, expected) << folder;
      // Counts only exact matches, so each total must reach the listing's full size.
      if (cover == expected) ++*count;
    }
  }
  EXPECT_EQ(plain, listing.size());
  EXPECT_EQ(with_serial, listing.size());
}

// Candidates are taken in title order. Each provider is asked every name of a game before the next
// provider is asked. "Demon's Souls (USA)" tidies back to the title, so it is not asked twice. The
// two-line title is asked, and then stored, on one line.
TEST_F(EnrichmentTest, FolderGamesAreLookedUpByTheirTitleAndKeepItWhenNothingIsFound) {
  const auto ps3 = add_game("/games/Demon's Souls (USA)/PS3_GAME/USRDIR/EBOOT.BIN", "ps3", "Demon's Souls");
  const auto ps4 = add_game("/games/CUSA00207/eboot.bin", "ps4", "Bloodborne");
  const auto vita = add_game("/games/PCSE00120.vpk", "psvita", "P4G");
  const auto two_lines = add_game("/games/BLUS30109/PS3_GAME/USRDIR/EBOOT.BIN", "ps3", "MGS4\nGOTP");
  script(not_found);
  auto report = run();
  ASSERT_TRUE(report) << report.error();
  // Nothing found still marks each game checked and counts it as not found.
  EXPECT_EQ(*report, (MetadataReport{.not_found = 4}));
  EXPECT_EQ(searches,
            (std::vector<std::string>{"A:Bloodborne", "B:Bloodborne", "C:Bloodborne", "A:Demon's Souls",
                                      "A:Demon's Souls (USA)", "B:Demon's Souls", "B:Demon's Souls (USA)",
                                      "C:Demon's Souls", "C:Demon's Souls (USA)", "A:MGS4 GOTP",
                                      "B:MGS4 GOTP", "C:MGS4 GOTP", "A:P4G", "B:P4G", "C:P4G"}));
  EXPECT_EQ(row(ps3, "title || metadata_checked"), "Demon's Souls1");
  EXPECT_EQ(row(ps4, "title || metadata_checked"), "Bloodborne1");
  EXPECT_EQ(row(vita, "title || metadata_checked"), "P4G1");
  EXPECT_EQ(row(two_lines, "title || metadata_checked"), "MGS4 GOTP1");
}

// A's not-found answers let it try all three names. B's error stops B after its first name, yet C
// is still asked every name, and C's find makes the game an update despite B's failure.
TEST_F(EnrichmentTest, ProvidersAreAskedInOrderAndAnErrorSkipsTheRestOfThatProvidersNames) {
  const auto id = add_game("/games/Metroid (USA) [!].gba", "gba", "Metroid (USA) [!]");
  script(
      not_found, [](std::string_view) -> SearchResult { return fail("B down"); },
      [](std::string_view title) -> SearchResult {
        if (title == "Metroid") return std::optional<GameMetadata>(GameMetadata{.title = "Metroid Fusion"});
        return std::optional<GameMetadata>();
      });
  auto report = run();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (MetadataReport{.updated = 1}));
  EXPECT_EQ(searches, (std::vector<std::string>{"A:Metroid (USA) [!]", "A:Metroid (USA)", "A:Metroid",
                                                "B:Metroid (USA) [!]", "C:Metroid (USA) [!]",
                                                "C:Metroid (USA)", "C:Metroid"}));
  // The cast is valid because script() fills every slot with a ScriptedProvider.
  EXPECT_EQ(static_cast<ScriptedProvider&>(*providers[2]).last_system, 11);  // gba's row
  EXPECT_EQ(row(id, "title || metadata_checked"), "Metroid Fusion1");
  // Only failures are logged, so a found game leaves no trace in the log.
  EXPECT_EQ(log_text().find("Metroid"), std::string::npos) << "a found game logs nothing";
}

// The found title, year, genres and summary replace the old values. The cover is downloaded to
// covers/<id>.png, and that local path, not the address, goes into cover_path.
TEST_F(EnrichmentTest, FoundGameGetsEveryFieldAndItsCoverDownloaded) {
  const auto id = add_game("/games/Zelda.gba", "gba", "Zelda");
  exec_sql("UPDATE games SET developer = 'Old dev', genres = 'Old genres', summary = 'Old summary'");
  images.always("GET /box.png", image_answer("image/png", png_bytes("!")));
  script([&](std::string_view) -> SearchResult {
    return std::optional<GameMetadata>(GameMetadata{.title = "The Minish Cap",
                                                    .year = 2004,
                                                    .genres = "Adventure",
                                                    .summary = "Small.",
                                                    .cover_url = images.url("/box.png")});
  });
  auto report = run();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (MetadataReport{.updated = 1}));
  const auto cover = covers / (std::to_string(id) + ".png");
  EXPECT_EQ(read_file(cover), png_bytes("!"));
  // Fields the provider left empty keep their earlier values.
  EXPECT_EQ(
      row(id,
          "title || '|' || cover_path || '|' || metadata_checked || '|' || year || '|' || genres || '|' || "
          "developer || '|' || summary"),
      "The Minish Cap|" + cover.string() + "|1|2004|Adventure|Old dev|Small.");
}

// A locked title survives both outcomes. "a" is the stem searched for the first game, which still
// gets its year. The second game's locked title is not tidied either.
TEST_F(EnrichmentTest, LockedTitleIsKept) {
  const auto found = add_game("/games/a.gba", "gba", "My name");
  const auto missed = add_game("/games/b (E).gba", "gba", "Mine too");
  exec_sql("UPDATE games SET title_locked = 1");
  script([](std::string_view title) -> SearchResult {
    if (title == "a")
      return std::optional<GameMetadata>(GameMetadata{.title = "Provider name", .year = 1990});
    return std::optional<GameMetadata>();
  });
  ASSERT_TRUE(run());
  EXPECT_EQ(row(found, "title || year || metadata_checked"), "My name19901");
  EXPECT_EQ(row(missed, "title || metadata_checked"), "Mine too1");
}

// A title read from a game's own files is kept even when the game is found under another name,
// with its line break joined by a space. A title that is only the file's or folder's name, tidied
// or not, is replaced by the found one.
TEST_F(EnrichmentTest, ATitleReadFromTheGamesFilesIsKeptWhenItIsFoundUnderAnotherName) {
  struct Case {
    const char* path;
    const char* system;
    const char* title;
    const char* stored;
  };
  // Real parameter file titles, found under the names the thumbnail sets give them.
  const Case cases[] = {
      {"/games/Atelier Ayesha - The Alchemist of Dusk (USA)/PS3_GAME/USRDIR/EBOOT.BIN", "ps3",
       "Atelier Ayesha: The Alchemist of Dusk", "Atelier Ayesha: The Alchemist of Dusk"},
      {"/games/Disgaea D2 - A Brighter Darkness (USA) [BLUS31160]/PS3_GAME/USRDIR/EBOOT.BIN", "ps3",
       "Disgaea D2: A Brighter Darkness", "Disgaea D2: A Brighter Darkness"},
      {"/games/Demon's Souls (USA) [BLUS30443]/PS3_GAME/USRDIR/EBOOT.BIN", "ps3", "Demon's Souls\u2122",
       "Demon's Souls\u2122"},
      {"/games/Persona 4 Golden (USA).vpk", "psvita", "P4G", "P4G"},
      {"/games/Bloodborne (USA)/eboot.bin", "ps4", "Bloodborne\u2122\nGame of the Year Edition",
       "Bloodborne\u2122 Game of the Year Edition"},
      // Titles the scan made from a name: the found one replaces them.
      {"/games/Lightning Returns - Final Fantasy XIII (USA) [BLUS31213]/PS3_GAME/USRDIR/EBOOT.BIN", "ps3",
       "Lightning Returns - Final Fantasy XIII (USA) [BLUS31213]", "Found"},
      {"/games/CUSA00207/eboot.bin", "ps4", "CUSA00207", "Found"},
      {"/games/Persona 4 Golden (Europe).vpk", "psvita", "Persona 4 Golden", "Found"},
      {"/games/Metroid Fusion (Europe).gba", "gba", "Metroid Fusion", "Found"},
  };
  std::vector<std::int64_t> ids;
  // add_game returns each new row's id, kept in case order to check the stored titles.
  for (const auto& c : cases) ids.push_back(add_game(c.path, c.system, c.title));
  script([](std::string_view) -> SearchResult {
    return std::optional<GameMetadata>(GameMetadata{.title = "Found"});
  });
  auto report = run();
  ASSERT_TRUE(report) << report.error();
  // Every case counts as updated, whether or not its title changed.
  EXPECT_EQ(*report, (MetadataReport{.updated = std::size(cases)}));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(row(ids[i], "title"), cases[i].stored) << cases[i].path;
}

// With no error and no match, "Some Game (Europe) [b1]" is stored tidied as "Some Game", while the
// cover and year stay and the game is marked checked.
TEST_F(EnrichmentTest, NothingFoundAndNoErrorTidiesTheTitleAndMarksTheGameChecked) {
  const auto id = add_game("/games/Some Game (Europe) [b1].gba", "gba", "Some Game (Europe) [b1]");
  exec_sql("UPDATE games SET cover_path = '/kept.png', year = 1999");
  script(not_found);
  auto report = run();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (MetadataReport{.not_found = 1}));
  EXPECT_EQ(searches.size(), 9u);  // three names for each of the three providers
  EXPECT_EQ(row(id, "title || '|' || cover_path || '|' || year || '|' || metadata_checked"),
            "Some Game|/kept.png|1999|1");
}

// With errors only, the game counts as failed and stays unchecked. The warning quotes the last
// error, C's, under the game's title.
TEST_F(EnrichmentTest, OnlyErrorsLogTheLastOneAndLeaveTheGameForTheNextRun) {
  const auto id = add_game("/games/Wario.gba", "gba", "Wario Land");
  script(
      [](std::string_view) -> SearchResult {
        return fail("IGDB/Twitch : identifiants refusés (HTTP 400 Bad Request)");
      },
      not_found, [](std::string_view) -> SearchResult { return fail("Libretro: HTTP 403 Forbidden"); });
  auto report = run();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (MetadataReport{.failed = 1}));
  EXPECT_EQ(row(id, "title || metadata_checked"), "Wario Land0");
  EXPECT_NE(log_text().find("[WARN] Métadonnées « Wario Land » : Libretro: HTTP 403 Forbidden\n"),
            std::string::npos)
      << log_text();

  // The second run asks about the same game, which shows that a failed game stays a candidate.
  script(not_found);
  auto again = run();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (MetadataReport{.not_found = 1}));
}

// An error from one provider followed by a match from another is an update, and nothing is logged
// as a warning.
TEST_F(EnrichmentTest, AnErrorThenAFindIsAnUpdateWithoutAWarning) {
  add_game("/games/Kirby.gba", "gba", "Kirby");
  script([](std::string_view) -> SearchResult { return fail("IGDB: HTTP 503 Service Unavailable"); },
         not_found,
         [](std::string_view) -> SearchResult {
           return std::optional<GameMetadata>(GameMetadata{.title = "Kirby"});
         });
  auto report = run();
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (MetadataReport{.updated = 1}));
  EXPECT_EQ(log_text().find("WARN"), std::string::npos);
}

// Hidden, missing and checked games are not candidates. A game whose system is unknown counts in
// the total and gets its event, but is skipped. Events come before each game, with `done` as the
// number of games already handled, followed by one final event with an empty title. "alpha" comes
// before "Bravo", so titles are ordered without regard to case.
TEST_F(EnrichmentTest, CandidatesAreTheVisibleUncheckedPresentGamesAndEachGetsAProgressEvent) {
  add_game("/games/b.gba", "gba", "Bravo");
  const auto checked = add_game("/games/c.gba", "gba", "Charlie");
  const auto hidden = add_game("/games/d.gba", "gba", "Delta");
  const auto missing = add_game("/games/e.gba", "gba", "Echo");
  const auto unknown = add_game("/games/f.gba", "gba", "alpha");
  // Several statements in one batch, one per excluded or unknown game.
  exec_sql(
      fmt::format("UPDATE games SET metadata_checked = 1 WHERE id = {};"
                  "UPDATE games SET hidden = 1 WHERE id = {};"
                  "UPDATE games SET missing = 1 WHERE id = {};"
                  "UPDATE games SET system = 'dreamcast2' WHERE id = {};",
                  checked, hidden, missing, unknown));
  script(not_found);
  auto report = run();
  ASSERT_TRUE(report) << report.error();
  // The game of an unknown system is announced but neither searched, written nor counted.
  EXPECT_EQ(*report, (MetadataReport{.not_found = 1}));
  EXPECT_EQ(searches, (std::vector<std::string>{"A:b", "B:b", "C:b"}));
  EXPECT_EQ(row(unknown, "metadata_checked"), "0");
  std::vector<nlohmann::json> payloads;
  for (const auto& event : events.named("metadata-progress")) payloads.push_back(event.payload);
  EXPECT_EQ(payloads, (std::vector<nlohmann::json>{{{"done", 0}, {"total", 2}, {"title", "alpha"}},
                                                   {{"done", 1}, {"total", 2}, {"title", "Bravo"}},
                                                   {{"done", 2}, {"total", 2}, {"title", ""}}}));
}

// Before any search, every game that is not hidden and whose cover_path is a web address has its
// picture downloaded. This includes checked and missing games. A download that fails, here
// /gone.png with no answer set, keeps the address. With every game checked there are no
// candidates, so the report is empty.
TEST_F(EnrichmentTest, RemoteCoversOfEveryVisibleGameAreDownloadedFirst) {
  const auto checked = add_game("/games/a.gba", "gba", "A");
  const auto missing = add_game("/games/b.gba", "gba", "B");
  const auto broken = add_game("/games/c.gba", "gba", "C");
  const auto hidden = add_game("/games/d.gba", "gba", "D");
  exec_sql(
      fmt::format("UPDATE games SET metadata_checked = 1;"
                  "UPDATE games SET cover_path = '{}' WHERE id = {};"
                  "UPDATE games SET cover_path = '{}', missing = 1 WHERE id = {};"
                  "UPDATE games SET cover_path = '{}' WHERE id = {};"
                  "UPDATE games SET cover_path = '{}', hidden = 1 WHERE id = {};",
                  images.url("/a.webp"), checked, images.url("/b.jpg"), missing, images.url("/gone.png"),
                  broken, images.url("/a.webp"), hidden));
  images.always("GET /a.webp", image_answer("image/webp", webp_bytes("A")));
  images.always("GET /b.jpg", image_answer("image/jpeg", jpeg_bytes("B")));
  script(not_found);
  auto report = run();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, MetadataReport{});
  EXPECT_EQ(row(checked, "cover_path"), (covers / (std::to_string(checked) + ".webp")).string());
  EXPECT_EQ(row(missing, "cover_path"), (covers / (std::to_string(missing) + ".jpg")).string());
  EXPECT_EQ(row(broken, "cover_path"), images.url("/gone.png"));
  EXPECT_EQ(row(hidden, "cover_path"), images.url("/a.webp"));
  EXPECT_TRUE(searches.empty());
  // Only the final event.
  auto progress = events.named("metadata-progress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].payload, (nlohmann::json{{"done", 0}, {"total", 0}, {"title", ""}}));
}

// A found cover that cannot be downloaded yet is stored as its address, and the game is still
// marked checked. The next run's remote-cover pass downloads it even though no search is made.
TEST_F(EnrichmentTest, CoverThatDoesNotDownloadIsKeptAsItsAddressForTheNextRun) {
  const auto id = add_game("/games/a.gba", "gba", "A");
  const std::string address = images.url("/later.png");
  script([&](std::string_view) -> SearchResult {
    return std::optional<GameMetadata>(GameMetadata{.title = "Found", .cover_url = address});
  });
  ASSERT_TRUE(run());
  EXPECT_EQ(row(id, "cover_path || metadata_checked"), address + "1");

  images.always("GET /later.png", image_answer("image/png", png_bytes("now")));
  ASSERT_TRUE(run());
  EXPECT_EQ(row(id, "cover_path"), (covers / (std::to_string(id) + ".png")).string());
}

// The queued HTML page is served once and refused because it is not a picture. The address stays,
// and the second run, served the real picture by `always`, saves it.
TEST_F(EnrichmentTest, ErrorPageServedAsAPictureIsNotSavedAndIsFetchedAgainByTheNextRun) {
  const auto id = add_game("/games/a.gba", "gba", "A");
  const std::string address = images.url("/box.png");
  images.queue("GET /box.png",
               image_answer("image/png", "<!DOCTYPE html><html><body>Rate limited</body></html>"));
  script([&](std::string_view) -> SearchResult {
    return std::optional<GameMetadata>(GameMetadata{.title = "Found", .cover_url = address});
  });
  ASSERT_TRUE(run());
  EXPECT_EQ(row(id, "cover_path"), address);
  EXPECT_FALSE(fs::exists(covers / (std::to_string(id) + ".png")));

  images.always("GET /box.png", image_answer("image/png", png_bytes("real")));
  ASSERT_TRUE(run());
  EXPECT_EQ(row(id, "cover_path"), (covers / (std::to_string(id) + ".png")).string());
  EXPECT_EQ(read_file(covers / (std::to_string(id) + ".png")), png_bytes("real"));
}

TEST_F(EnrichmentTest, CoverAddressThatIsNotOnTheWebIsNeitherFetchedNorStored) {
  const auto local = add_game("/games/a.gba", "gba", "A");
  const auto bare = add_game("/games/b.gba", "gba", "B");
  const auto kept = add_game("/games/c.gba", "gba", "C");
  exec_sql(fmt::format("UPDATE games SET cover_path = '/home/u/mine.png' WHERE id = {}", kept));
  script([](std::string_view title) -> SearchResult {
    const std::string cover = title == "a"   ? "file:///etc/passwd"
                              : title == "b" ? "/etc/passwd"
                                             : "ftp://x/c.png";
    return std::optional<GameMetadata>(
        GameMetadata{.title = "Found " + std::string(title), .cover_url = cover});
  });
  auto report = run();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (MetadataReport{.updated = 3}));
  EXPECT_EQ(row(local, "quote(cover_path) || title || metadata_checked"), "NULLFound a1");
  EXPECT_EQ(row(bare, "quote(cover_path) || title || metadata_checked"), "NULLFound b1");
  EXPECT_EQ(row(kept, "cover_path || title"), "/home/u/mine.pngFound c");
  EXPECT_FALSE(fs::exists(covers));
}

// Three searches in a row failing as unreachable or as a server error bench a provider for the
// rest of the run. An error of no kind, even one worded like a time-out, or a plain not-found,
// breaks the run of failures. Each gba game here has a single name, so provider A makes one search
// per game.
TEST_F(EnrichmentTest, ProviderWithoutAnAnswerThreeSearchesInARowSitsOutTheRest) {
  // The kinds of a service that does not answer or refuses the connection and of a server error,
  // whatever their words.
  const Error timed_out(ErrorKind::Unreachable,
                        "pas de réponse dans le délai (https://api.igdb.com/v4/games)");
  const Error refused(ErrorKind::Unreachable, "Connection refused");
  const Error unavailable(ErrorKind::ServerError, "IGDB: HTTP 503 Service Unavailable");
  const Error forbidden("Libretro: HTTP 403 Forbidden");
  // libcurl's words for a time-out, without the kind: a reworded message of another failure.
  const Error words_only(
      "error sending request for url (https://api.igdb.com/v4/games): Operation timed out after 30001 "
      "milliseconds with 0 bytes received");
  // Five single-name games, asked in the order a to e.
  for (const char* name : {"a", "b", "c", "d", "e"})
    add_game(fmt::format("/games/{}.gba", name), "gba", name);
  struct Case {
    const char* what;
    std::vector<std::optional<Error>> answers;  // provider A's, one per game; nothing: not found
    std::size_t asked;
    std::size_t benched_lines;
  };
  const Case cases[] = {
      {"three time-outs", {timed_out, timed_out, timed_out}, 3, 1},
      {"refused connections and time-outs alike", {refused, timed_out, refused}, 3, 1},
      {"server errors and time-outs alike", {unavailable, timed_out, unavailable}, 3, 1},
      {"a refusal in between", {timed_out, timed_out, forbidden, timed_out, timed_out}, 5, 0},
      {"time-out words in between", {timed_out, timed_out, words_only, timed_out, timed_out}, 5, 0},
      {"an answer in between", {timed_out, unavailable, std::nullopt, timed_out, timed_out}, 5, 0},
  };
  // Counts occurrences of `what`, restarting one character after each match.
  auto count = [](const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  for (const auto& c : cases) {
    // Every case starts from five candidates, an empty search log, and the log's current length,
    // so only the lines this run adds are counted.
    exec_sql("UPDATE games SET metadata_checked = 0");
    searches.clear();
    const std::string log_before = log_text();
    std::size_t call = 0;
    script([&](std::string_view) -> SearchResult {
      // at() throws if A is asked more often than the case lists answers.
      const auto& answer = c.answers.at(call++);
      if (answer) return fail(*answer);
      return std::optional<GameMetadata>();
    });
    auto report = run();
    ASSERT_TRUE(report) << c.what << ": " << report.error();
    EXPECT_EQ(call, c.asked) << c.what;
    // The other providers are still asked for every game.
    EXPECT_EQ(std::ranges::count_if(searches, [](const std::string& s) { return s.starts_with("C:"); }), 5)
        << c.what;
    const std::string logged = log_text().substr(log_before.size());
    // A benched provider logs exactly one line saying it is set aside until the end of the search.
    EXPECT_EQ(count(logged, "ignorée jusqu'à la fin"), c.benched_lines) << c.what;
    if (c.benched_lines) {
      // A game the benched provider was not asked about stays for the next run, without a line of
      // its own quoting another game's failure: one closing line counts them.
      EXPECT_EQ(*report, (MetadataReport{.failed = 5})) << c.what;
      // Games a to c each get their own warning; d and e, never asked, are covered by a single
      // closing line counting two games.
      EXPECT_EQ(count(logged, "[WARN] Métadonnées « "), 3u) << logged;
      EXPECT_EQ(count(logged, "Métadonnées « d »"), 0u) << logged;
      EXPECT_NE(
          logged.find("[WARN] Métadonnées : 2 jeux laissés pour la prochaine recherche, une source ayant "
                      "été ignorée\n"),
          std::string::npos)
          << logged;
    } else {
      EXPECT_EQ(count(logged, "laissés pour la prochaine recherche"), 0u) << logged;
    }
  }
  // The bench line quotes the third failure's text, here the time-out from the first case.
  EXPECT_NE(log_text().find("[WARN] Métadonnées : source injoignable 3 fois de suite, ignorée jusqu'à la fin "
                            "de la recherche : " +
                            timed_out + "\n"),
            std::string::npos)
      << log_text();
}

// A game that is not checked but has a chosen local cover: the found cover is downloaded and
// replaces it.
TEST_F(EnrichmentTest, FoundCoverReplacesAChosenOneAfterAReset) {
  const auto id = add_game("/games/a.gba", "gba", "A");
  exec_sql("UPDATE games SET cover_path = '/home/u/mine.png'");
  images.always("GET /box.png", image_answer("image/png", png_bytes("box")));
  script([&](std::string_view) -> SearchResult {
    return std::optional<GameMetadata>(GameMetadata{.title = "A", .cover_url = images.url("/box.png")});
  });
  ASSERT_TRUE(run());
  EXPECT_EQ(row(id, "cover_path"), (covers / (std::to_string(id) + ".png")).string());
}

TEST_F(EnrichmentTest, FailedStatementEndsTheRunWithTheDatabaseError) {
  add_game("/games/a.gba", "gba", "A");
  add_game("/games/b.gba", "gba", "B");
  // The trigger aborts any update of metadata_checked, so the first game's write fails.
  exec_sql(
      "CREATE TRIGGER refuse BEFORE UPDATE OF metadata_checked ON games BEGIN SELECT RAISE(ABORT, 'no "
      "writes'); END;");
  script(not_found);
  auto report = run();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "no writes");
  // One game's single name asked of three providers makes three searches; the run stops before the
  // second game.
  EXPECT_EQ(searches.size(), 3u) << "the second game is not looked up";
  auto progress = events.named("metadata-progress");
  // Only the first game's progress event was sent: a failed run sends no final event.
  ASSERT_EQ(progress.size(), 1u) << "no final event";
}

// Another connection holds a write transaction. This connection waits 10 ms per attempt, and
// on_retry runs each time the job finds the library locked. The second retry commits the other
// write, after which the job proceeds. "A11" is the tidied title "A", the other connection's
// favorite, and the mark.
TEST_F(EnrichmentTest, BusyLibraryIsWaitedForUntilItIsFree) {
  const auto id = add_game("/games/A (E).gba", "gba", "A (E)");
  // Another connection in the middle of a write, as a scan would be.
  auto holder = library::open_library();
  ASSERT_TRUE(holder);
  auto writing = library::Transaction::begin(*holder);
  ASSERT_TRUE(writing);
  ASSERT_TRUE(holder->execute_batch("UPDATE games SET favorite = 1"));

  auto db = library::open_library();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->set_busy_timeout(10));
  int retries = 0;
  script(not_found);
  auto report = run_with(
      *db, {.budget = std::chrono::seconds(60), .pause = std::chrono::milliseconds(1), .on_retry = [&] {
              if (++retries == 2) {
                ASSERT_TRUE(writing->commit());
              }
            }});
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(retries, 2);
  EXPECT_EQ(*report, (MetadataReport{.not_found = 1}));
  EXPECT_EQ(row(id, "title || favorite || metadata_checked"), "A11");
}

// The holding transaction is never committed, so 50 ms of retries 5 ms apart run out, and the run
// fails with the database's message.
TEST_F(EnrichmentTest, LibraryBusyPastTheBudgetEndsTheRun) {
  add_game("/games/a.gba", "gba", "A");
  auto holder = library::open_library();
  ASSERT_TRUE(holder);
  auto writing = library::Transaction::begin(*holder);
  ASSERT_TRUE(writing);
  ASSERT_TRUE(holder->execute_batch("UPDATE games SET favorite = 1"));
  auto db = library::open_library();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->set_busy_timeout(5));
  script(not_found);
  auto report =
      run_with(*db, {.budget = std::chrono::milliseconds(50), .pause = std::chrono::milliseconds(5)});
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "database is locked");
}

// ---------------------------------------------------------------------------------------------------------
// Whole runs of the command against the local services.

class EnrichCommandTest : public ::testing::Test {
 protected:
  // Stores the three values through update_settings. An empty optional leaves that value unset, so
  // the matching service has no credentials.
  void write_credentials(std::optional<std::string> id, std::optional<std::string> secret,
                         std::optional<std::string> key) {
    auto written = settings::update_settings([&](settings::Settings& s) {
      s.igdb_client_id = id;
      s.igdb_client_secret = secret;
      s.thegamesdb_api_key = key;
    });
    ASSERT_TRUE(written) << written.error();
  }

  TempHome home;
  MetadataService service;
  // Built from the local server's origin, after it, so the services the command builds are sent to
  // this server during the test.
  ServiceEnvironment environment{service.origin()};
  RecordingSink events;
};

// The GameCube game is matched by the first service only for its file name with region. The DS
// game is matched only by a thumbnail. The PS1 game is matched by nothing, and its title is tidied
// to "Unknown". The release date of 1039651200 seconds since 1970 falls in 2002, the year stored.
// The cover's image_id "ww" becomes the /t_cover_big/ww.jpg address served below.
TEST_F(EnrichCommandTest, EachServiceFillsWhatItKnows) {
  write_credentials("client", "secret", "key");
  const auto gamecube = add_game("/games/Wind Waker (USA).iso", "gamecube_wii", "Wind Waker (USA)");
  const auto ds = add_game("/games/Some Game (Europe).nds", "ds", "Some Game (Europe)");
  const auto ps1 = add_game("/games/Unknown (Japan).cue", "ps1", "Unknown (Japan)");
  service.always("POST /oauth2/token", json_answer(R"({"access_token":"t"})"));
  service.always("POST /v4/games", [](const testing::ReceivedRequest& request) {
    if (!request.body.starts_with("search \"Wind Waker (USA)\";")) return json_answer("[]");
    return json_answer(
        R"([{"name":"The Wind Waker","first_release_date":1039651200,"cover":{"image_id":"ww"},)"
        R"("genres":[{"name":"Adventure"}],"involved_companies":[{"developer":true,"company":{"name":"EAD"}}]}])");
  });
  service.always("GET /v1/Games/ByGameName", json_answer(R"({"data":{"count":0,"games":[]}})"));
  service.always("GET /igdb/image/upload/t_cover_big/ww.jpg", image_answer("image/jpeg", jpeg_bytes("WW")));
  service.always("HEAD /Nintendo%20-%20Nintendo%20DS/Named_Boxarts/Some%20Game%20(Europe).png",
                 status_answer(200));
  service.always("GET /Nintendo%20-%20Nintendo%20DS/Named_Boxarts/Some%20Game%20(Europe).png",
                 image_answer("image/png", png_bytes("DS")));

  // The command opens the library and builds its providers from the settings and the environment,
  // then runs the job.
  auto report = enrich_missing_metadata(events);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (MetadataReport{.updated = 2, .not_found = 1}));
  EXPECT_EQ(metadata_report_json(*report).dump(), R"({"updated":2,"not_found":1,"failed":0})");

  const auto covers = home.data_dir() / "covers";
  auto games = [&](std::int64_t id) {
    return query_text(
        fmt::format("SELECT title || '|' || ifnull(year, '') || '|' || ifnull(cover_path, '') || '|' || "
                    "ifnull(developer, '') "
                    "FROM games WHERE id = {}",
                    id));
  };
  EXPECT_EQ(games(gamecube),
            "The Wind Waker|2002|" + (covers / (std::to_string(gamecube) + ".jpg")).string() + "|EAD");
  EXPECT_EQ(games(ds), "Some Game||" + (covers / (std::to_string(ds) + ".png")).string() + "|");
  EXPECT_EQ(games(ps1), "Unknown|||");
  EXPECT_EQ(read_file(covers / (std::to_string(gamecube) + ".jpg")), jpeg_bytes("WW"));
  // One token for the whole run; each provider and the cover downloads keep their own connection.
  EXPECT_EQ(service.requests("POST /oauth2/token").size(), 1u);
  // Connections are reused, so there are at most four: one per provider plus one for cover
  // downloads.
  EXPECT_LE(service.connections(), 4u);
  // The key went in the query string only, never into the log.
  EXPECT_EQ(log_text().find("key"), std::string::npos);
}

// Only the first service has credentials. Each name is searched twice, first with a platform
// filter and then without. The thumbnail server is asked for the three names in turn, the title's
// ":" written as "_". The "EBOOT" file name never appears in any request.
TEST_F(EnrichCommandTest, FolderGameIsAskedForByItsTitleNeverByItsFileName) {
  write_credentials("client", "secret", std::nullopt);
  const auto id =
      add_game("/games/Resistance [BCUS98107]/PS3_GAME/USRDIR/EBOOT.BIN", "ps3", "Resistance: Fall of Man");
  service.always("POST /oauth2/token", json_answer(R"({"access_token":"t"})"));
  service.always("POST /v4/games", json_answer("[]"));
  auto report = enrich_missing_metadata(events);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (MetadataReport{.not_found = 1}));
  // The title, then the folder's name and that name tidied; each with the platform filter, then without.
  std::vector<std::string> searched;
  for (const auto& request : service.requests("POST /v4/games"))
    searched.push_back(request.body.substr(0, request.body.find(';')));
  EXPECT_EQ(searched, (std::vector<std::string>{
                          "search \"Resistance: Fall of Man\"", "search \"Resistance: Fall of Man\"",
                          "search \"Resistance [BCUS98107]\"", "search \"Resistance [BCUS98107]\"",
                          "search \"Resistance\"", "search \"Resistance\""}));
  auto thumbnails = service.requests("HEAD ");
  ASSERT_EQ(thumbnails.size(), 3u);
  EXPECT_EQ(thumbnails[0].target,
            "/Sony%20-%20PlayStation%203/Named_Boxarts/Resistance_%20Fall%20of%20Man.png");
  for (const auto& request : service.requests()) EXPECT_EQ(request.body.find("EBOOT"), std::string::npos);
  for (const auto& request : thumbnails) EXPECT_EQ(request.target.find("EBOOT"), std::string::npos);
  EXPECT_EQ(query_text(fmt::format("SELECT title || metadata_checked FROM games WHERE id = {}", id)),
            "Resistance: Fall of Man1");
}

// A gb game with a .gbc file goes to the Game Boy Color folder, and a gamecube_wii game of kind
// wii goes to the Wii folder. The first name asked matches, so each game takes a single HEAD.
TEST_F(EnrichCommandTest, GameBoyColorAndWiiGamesAreLookedUpInTheirOwnThumbnailFolders) {
  write_credentials(std::nullopt, std::nullopt, std::nullopt);
  // Real names of the Game Boy Color and Wii repositories, whose "&" is filed as "_".
  const auto gbc = add_game("/games/Asterix & Obelix (Europe) (En,Fr,De,Es).gbc", "gb",
                            "Asterix & Obelix (Europe) (En,Fr,De,Es)");
  const auto wii = add_game("/games/ABC Wipeout - Create & Crash (USA).rvz", "gamecube_wii",
                            "ABC Wipeout - Create & Crash (USA)");
  exec_sql(fmt::format("UPDATE games SET kind = 'wii' WHERE id = {}", wii));
  const std::string gbc_box =
      "/Nintendo%20-%20Game%20Boy%20Color/Named_Boxarts/Asterix%20_%20Obelix%20(Europe)%20(En,Fr,De,Es).png";
  const std::string wii_box =
      "/Nintendo%20-%20Wii/Named_Boxarts/ABC%20Wipeout%20-%20Create%20_%20Crash%20(USA).png";
  for (const auto& box : {gbc_box, wii_box}) {
    service.always("HEAD " + box, status_answer(200));
    service.always("GET " + box, image_answer("image/png", png_bytes(box)));
  }
  auto report = enrich_missing_metadata(events);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (MetadataReport{.updated = 2}));
  const auto covers = home.data_dir() / "covers";
  EXPECT_EQ(read_file(covers / (std::to_string(gbc) + ".png")), png_bytes(gbc_box));
  EXPECT_EQ(read_file(covers / (std::to_string(wii) + ".png")), png_bytes(wii_box));
  EXPECT_EQ(service.requests("HEAD ").size(), 2u);
}

// The token address points at a closed port. The token service is benched after three games and is
// reported once. TheGamesDB has no key, so only the thumbnail server is left, and it is still
// asked once for each of the five single-name games.
TEST_F(EnrichCommandTest, ServiceRefusingEveryConnectionIsLeftOutAfterThreeGames) {
  write_credentials("client", "secret", std::nullopt);
  std::string closed;
  {
    MetadataService gone;
    closed = gone.origin();
  }
  testing::ScopedEnv token("LUMAVRIK_IGDB_TOKEN_URL", closed);
  for (const char* name : {"a", "b", "c", "d", "e"})
    add_game(fmt::format("/games/{}.gba", name), "gba", name);
  auto report = enrich_missing_metadata(events);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (MetadataReport{.failed = 5}));
  const std::string log = log_text();
  const auto benched = log.find("source injoignable 3 fois de suite");
  ASSERT_NE(benched, std::string::npos) << log;
  EXPECT_EQ(log.find("source injoignable", benched + 1), std::string::npos) << log;
  // The thumbnail server, which answers, is still asked about every game.
  EXPECT_EQ(service.requests("HEAD ").size(), 5u);
}

TEST_F(EnrichCommandTest, ServicesAnsweringServerErrorsAreLeftOutAfterThreeGames) {
  write_credentials("client", "secret", "key");
  testing::LocalHttpServer failing([](const testing::ReceivedRequest&) { return status_answer(503); },
                                   {.keep_alive = true});
  // Sends every service to the failing server.
  ServiceEnvironment all_failing(failing.url(""));
  // Each of the three services fails its first name for games 1 to 3 and is then benched, so games
  // 4 and 5 are never asked and all five count as failed.
  for (const char* name :
       {"Piecrust (World) (Unl)", "Lynx II (World)", "Sokoban (World)", "Tetris (World)", "Zoo (World)"})
    add_game(fmt::format("/games/{}.gbc", name), "gb", name);
  auto report = enrich_missing_metadata(events);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (MetadataReport{.failed = 5}));
  // Each of the three services was asked for three games only, once each.
  auto count_of = [&](std::string_view route) {
    return std::ranges::count_if(failing.requests(), [&](const testing::ReceivedRequest& request) {
      return metadata_test::route_of(request).starts_with(route);
    });
  };
  // The failing token is asked for anew on each game, three times, until the service is benched.
  EXPECT_EQ(count_of("POST /oauth2/token"), 3);
  EXPECT_EQ(count_of("GET /v1/Games/ByGameName"), 3);
  EXPECT_EQ(count_of("HEAD "), 3);
  const std::string log = log_text();
  auto lines_with = [&](std::string_view what) {
    std::size_t n = 0;
    for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  // One bench line per service; one warning for each of the first three games; one closing line
  // for the two left over.
  EXPECT_EQ(lines_with("source injoignable 3 fois de suite"), 3u) << log;
  EXPECT_EQ(lines_with("[WARN] Métadonnées « "), 3u) << log;
  EXPECT_EQ(lines_with("[WARN] Métadonnées : 2 jeux laissés pour la prochaine recherche"), 1u) << log;
}

// The title, with ":" written as "_", is asked first and not found. The dump's name with its
// region then matches. Both games keep the titles from their parameter files.
TEST_F(EnrichCommandTest, FolderGamesAndPackagesFindTheirCoverUnderTheirDumpsName) {
  write_credentials(std::nullopt, std::nullopt, std::nullopt);
  // Real names of the PlayStation 3 and Vita thumbnail sets; the parameter files' titles differ.
  const auto ps3 = add_game("/games/AquaPazza - AquaPlus Dream Match (USA)/PS3_GAME/USRDIR/EBOOT.BIN", "ps3",
                            "AquaPazza: AquaPlus Dream Match");
  const auto vita = add_game("/games/Persona 4 Golden (USA).vpk", "psvita", "P4G");
  const std::string ps3_box =
      "/Sony%20-%20PlayStation%203/Named_Boxarts/AquaPazza%20-%20AquaPlus%20Dream%20Match%20(USA).png";
  const std::string vita_box =
      "/Sony%20-%20PlayStation%20Vita/Named_Boxarts/Persona%204%20Golden%20(USA).png";
  for (const auto& box : {ps3_box, vita_box}) {
    service.always("HEAD " + box, status_answer(200));
    service.always("GET " + box, image_answer("image/png", png_bytes(box)));
  }
  auto report = enrich_missing_metadata(events);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (MetadataReport{.updated = 2}));
  std::vector<std::string> asked;
  for (const auto& request : service.requests("HEAD ")) asked.push_back(request.target);
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "/Sony%20-%20PlayStation%203/Named_Boxarts/AquaPazza_%20AquaPlus%20Dream%20Match.png",
                       ps3_box,
                       "/Sony%20-%20PlayStation%20Vita/Named_Boxarts/P4G.png",
                       vita_box,
                   }));
  const auto covers = home.data_dir() / "covers";
  EXPECT_EQ(read_file(covers / (std::to_string(ps3) + ".png")), png_bytes(ps3_box));
  EXPECT_EQ(read_file(covers / (std::to_string(vita) + ".png")), png_bytes(vita_box));
  // The titles of their parameter files stay.
  EXPECT_EQ(query_text(fmt::format("SELECT title FROM games WHERE id = {}", ps3)),
            "AquaPazza: AquaPlus Dream Match");
  EXPECT_EQ(query_text(fmt::format("SELECT title FROM games WHERE id = {}", vita)), "P4G");
}

// The title's ™ is not part of the first address asked. The folder name with its serial then
// misses, and the form without the serial finds the cover. The title is kept and the local cover
// path is stored.
TEST_F(EnrichCommandTest, AFolderNamedWithItsSerialFindsItsCoverAndTheGameKeepsItsTitle) {
  write_credentials(std::nullopt, std::nullopt, std::nullopt);
  const auto id = add_game("/games/Demon's Souls (USA) [BLUS30443]/PS3_GAME/USRDIR/EBOOT.BIN", "ps3",
                           "Demon's Souls\u2122");
  const std::string box = "/Sony%20-%20PlayStation%203/Named_Boxarts/Demon's%20Souls%20(USA).png";
  service.always("HEAD " + box, status_answer(200));
  service.always("GET " + box, image_answer("image/png", png_bytes(box)));
  auto report = enrich_missing_metadata(events);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (MetadataReport{.updated = 1}));
  std::vector<std::string> asked;
  for (const auto& request : service.requests("HEAD ")) asked.push_back(request.target);
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "/Sony%20-%20PlayStation%203/Named_Boxarts/Demon's%20Souls.png",
                       "/Sony%20-%20PlayStation%203/Named_Boxarts/Demon's%20Souls%20(USA)%20[BLUS30443].png",
                       box,
                   }));
  const auto cover = home.data_dir() / "covers" / (std::to_string(id) + ".png");
  EXPECT_EQ(read_file(cover), png_bytes(box));
  EXPECT_EQ(query_text(fmt::format("SELECT title || '|' || cover_path FROM games WHERE id = {}", id)),
            "Demon's Souls\u2122|" + cover.string());
}

// "&" is filed as "_" and the dropped groups are missing from the thumbnail names, so each game is
// found under a tidied form of its file name. The titles stay as the scan stored them.
TEST_F(EnrichCommandTest, CurrentDumpSetNamesFindTheCoverFiledWithoutTheirFlags) {
  write_credentials(std::nullopt, std::nullopt, std::nullopt);
  const auto gbc = add_game("/games/Piecrust (World) (Unl).gbc", "gb", "Piecrust");
  const auto md = add_game("/games/Cells & Bombs (World) (Aftermarket) (Unl).md", "genesis", "Cells & Bombs");
  const auto n64 = add_game("/games/Wildwaters (USA) (1999-06-15) (Proto).z64", "n64", "Wildwaters");
  const std::string boxes[] = {
      "/Nintendo%20-%20Game%20Boy%20Color/Named_Boxarts/Piecrust%20(World).png",
      "/Sega%20-%20Mega%20Drive%20-%20Genesis/Named_Boxarts/Cells%20_%20Bombs%20(World).png",
      "/Nintendo%20-%20Nintendo%2064/Named_Boxarts/Wildwaters%20(USA)%20(Proto).png",
  };
  for (const auto& box : boxes) {
    service.always("HEAD " + box, status_answer(200));
    service.always("GET " + box, image_answer("image/png", png_bytes(box)));
  }
  auto report = enrich_missing_metadata(events);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (MetadataReport{.updated = 3}));
  const auto covers = home.data_dir() / "covers";
  EXPECT_EQ(read_file(covers / (std::to_string(gbc) + ".png")), png_bytes(boxes[0]));
  EXPECT_EQ(read_file(covers / (std::to_string(md) + ".png")), png_bytes(boxes[1]));
  EXPECT_EQ(read_file(covers / (std::to_string(n64) + ".png")), png_bytes(boxes[2]));
  EXPECT_EQ(query_text(fmt::format("SELECT title FROM games WHERE id = {}", n64)), "Wildwaters");
}

TEST_F(EnrichCommandTest, LibraryLockedAsTheJobStartsIsWaitedFor) {
  write_credentials(std::nullopt, std::nullopt, std::nullopt);
  add_game("/games/a.gba", "gba", "A");
  // Another connection writing, as a scan whose transaction outgrew its cache: no reader gets in.
  auto holder = library::open_library();
  ASSERT_TRUE(holder);
  // An exclusive transaction blocks readers too, so the job waits before it can even list
  // candidates.
  ASSERT_TRUE(holder->execute_batch("BEGIN EXCLUSIVE"));
  int retries = 0;
  // lock_wait is the connection's own wait on each attempt. The second on_retry commits, and the
  // run then proceeds normally.
  auto report = enrich_missing_metadata(events, {.budget = std::chrono::seconds(60),
                                                 .pause = std::chrono::milliseconds(1),
                                                 .on_retry =
                                                     [&] {
                                                       if (++retries == 2) {
                                                         ASSERT_TRUE(holder->execute_batch("COMMIT"));
                                                       }
                                                     },
                                                 .lock_wait = std::chrono::milliseconds(10)});
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(retries, 2);
  EXPECT_EQ(*report, (MetadataReport{.not_found = 1}));
}

TEST_F(EnrichCommandTest, WithoutCredentialsOnlyTheThumbnailServerIsAsked) {
  // A blank secret counts as missing, so the first service is not used either.
  write_credentials(std::nullopt, "  ", std::nullopt);
  add_game("/games/Metroid Prime (USA).iso", "gamecube_wii", "Metroid Prime (USA)");
  add_game("/games/Zelda.nsp", "switch", "Zelda");
  auto report = enrich_missing_metadata(events);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (MetadataReport{.not_found = 2}));
  auto requests = service.requests();
  // Only HEAD requests to the GameCube folder are made, one for the file name with region and one
  // without.
  ASSERT_EQ(requests.size(), 2u);  // the two names of the GameCube game; Switch has no thumbnails
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "HEAD");
    EXPECT_TRUE(request.target.starts_with("/Nintendo%20-%20GameCube/Named_Boxarts/")) << request.target;
  }
}

// A refused token makes the game fail and stay unchecked. The warning carries the service's
// refusal with its HTTP status, and the secret never reaches the log.
TEST_F(EnrichCommandTest, RefusedCredentialsCountTheGameAsFailedWithTheIgdbMessage) {
  write_credentials("client", "wrong-secret", std::nullopt);
  const auto id = add_game("/games/Pikmin.iso", "gamecube_wii", "Pikmin");
  service.always("POST /oauth2/token", json_answer(R"({"message":"invalid client secret"})", 403));
  auto report = enrich_missing_metadata(events);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (MetadataReport{.failed = 1}));
  EXPECT_EQ(query_text(fmt::format("SELECT metadata_checked FROM games WHERE id = {}", id)), "0");
  const std::string log = log_text();
  EXPECT_NE(
      log.find("[WARN] Métadonnées « Pikmin » : IGDB/Twitch : identifiants refusés (HTTP 403 Forbidden)"),
      std::string::npos)
      << log;
  EXPECT_EQ(log.find("wrong-secret"), std::string::npos);
}

TEST_F(EnrichCommandTest, RefusedServiceAddressFailsTheSearchesNotTheRun) {
  write_credentials(std::nullopt, std::nullopt, std::nullopt);
  // A plain http base address for the thumbnail server is refused before any request is made. The
  // search fails, but the run does not, and the log names the variable.
  testing::ScopedEnv plain("LUMAVRIK_LIBRETRO_THUMBNAILS", "http://thumbnails.example");
  add_game("/games/a.gba", "gba", "A");
  auto report = enrich_missing_metadata(events);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (MetadataReport{.failed = 1}));
  EXPECT_TRUE(service.requests().empty());
  EXPECT_NE(log_text().find("LUMAVRIK_LIBRETRO_THUMBNAILS"), std::string::npos);
}

}  // namespace
}  // namespace lumavrik::metadata
