#include "library/scan.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <limits.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "library/database.hpp"
#include "library/scan_read_ahead.hpp"
#include "library/store.hpp"
#include "platform/folder_walk.hpp"
#include "platform/thread_usage.hpp"
#include "settings/app_data.hpp"
#include "support/deep_folders.hpp"
#include "support/library_fixture.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::library {
namespace {

namespace fs = std::filesystem;
using lumavrik::library_fixture::find_game;
using lumavrik::library_fixture::gamecube_header;
using lumavrik::library_fixture::stored_games;
using lumavrik::library_fixture::write_library_folders;
using lumavrik::testing::RecordingSink;
using lumavrik::testing::TempHome;
using lumavrik::testing::write_file;

std::string log_text() {
  return lumavrik::testing::read_file(*settings::log_file_path());
}

// The threads of this process now, by id.
std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) ids.insert(task.path().filename());
  return ids;
}

TEST(LibraryScan, EveryFolderOfAScanIsReadByTheSameFewThreads) {
  // Threads per folder would make a library of many folders start hundreds of them.
  TempHome home;
  constexpr int kFolders = 5;
  std::vector<std::string> folders;
  for (int f = 0; f < kFolders; ++f) {
    auto folder = home.root() / fmt::format("games-{}", f);
    for (int i = 0; i < 200; ++i) write_file(folder / fmt::format("Game {}.gba", i), "cartridge");
    folders.push_back(folder.string());
  }
  auto db = open_library();
  ASSERT_TRUE(db) << db.error();
  const auto before = thread_ids();
  std::set<std::string> seen;
  ScanReaders readers(8, 512, ReadAhead::AtOnce);
  for (const auto& folder : folders) {
    auto counts = scan_folder(
        *db, folder,
        [&](std::string_view) {
          for (const auto& id : thread_ids())
            if (!before.contains(id)) seen.insert(id);
        },
        system_clock(), nullptr, &readers);
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(counts->added, 200u);
  }
  EXPECT_GE(seen.size(), 1u);  // the folders were read ahead
  EXPECT_LE(seen.size(), 8u);  // by one set of readers, whatever the number of folders
}

// Handing files to reader threads costs more processor time than it saves while their bytes come
// from memory: a scan of files just written reads them on its own thread.
TEST(LibraryScan, AScanWhoseReadsComeFromMemoryStartsNoReaderThread) {
  TempHome home;
  auto lib = home.root() / "games";
  for (int i = 0; i < 300; ++i) {
    if (i % 3 == 0)
      write_file(lib / fmt::format("disc{}.iso", i), gamecube_header(fmt::format("G{:04}1", i)));
    else
      write_file(lib / fmt::format("Game {}.gba", i), "cartridge");
  }
  write_library_folders({lib.string()});
  const auto before = thread_ids();
  std::set<std::string> seen;
  RecordingSink events;
  events.on_emit = [&](std::string_view, const nlohmann::json&) {
    for (const auto& id : thread_ids())
      if (!before.contains(id)) seen.insert(id);
  };
  const std::uint64_t fetched = platform::storage_bytes_read_by_this_thread();
  auto report = run_library_scan(events);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->added, 300u);
  EXPECT_EQ(events.events().size(), 15u);
  // A loaded machine may have evicted the files, or the program's own pages, meanwhile: the scan then
  // did wait for the disk, and reading ahead was right.
  if (!seen.empty() && platform::storage_bytes_read_by_this_thread() > fetched)
    GTEST_SKIP() << "the scan's thread fetched from storage; " << seen.size() << " reader threads";
  EXPECT_TRUE(seen.empty()) << seen.size() << " threads";
}

// What the thread under test has fetched from storage, as the tests set it.
std::uint64_t fake_fetched = 0;
std::uint64_t fetched_so_far() {
  return fake_fetched;
}

// Batches of 16 files: a library read from memory may still fetch a stray page, or a few evicted side
// by side, and only reads that keep waiting, batch after batch, are worth reader threads.
TEST(LibraryScan, OnlyReadsThatKeepWaitingForTheDiskCountAsWaiting) {
  struct Batch {
    std::uint64_t fetched;  // during the batch
    bool slow;
    bool waited;  // what the batch is taken for
  };
  constexpr std::uint64_t kPage = 4096;
  const struct {
    const char* what;
    std::vector<Batch> batches;
  } cases[] = {
      {"a stray page in every slow batch",
       {{kPage, true, false}, {kPage, true, false}, {2 * kPage, true, false}}},
      {"a few pages evicted side by side, once",
       {{8 * kPage, true, false}, {0, true, false}, {8 * kPage, true, false}}},
      {"a cold folder", {{16 * kPage, true, false}, {64 * kPage, true, true}, {16 * kPage, true, true}}},
      {"half of it cold", {{8 * kPage, true, false}, {8 * kPage, true, true}}},
      {"cold but for a batch from memory between",
       {{64 * kPage, true, false}, {0, false, false}, {64 * kPage, true, false}, {64 * kPage, true, true}}},
      // Pages fetched in fast batches are counted at the next slow one, over all of their files.
      {"stray pages in fast batches",
       {{kPage, false, false}, {kPage, false, false}, {8 * kPage, true, false}, {2 * kPage, true, false}}},
      {"nothing fetched, slow all the same", {{0, true, false}, {0, true, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_fetched = 1 << 20;
    DiskWaits waits(fetched_so_far);
    for (std::size_t i = 0; i < c.batches.size(); ++i) {
      fake_fetched += c.batches[i].fetched;
      EXPECT_EQ(waits.waited_after(16, c.batches[i].slow), c.batches[i].waited) << "batch " << i;
    }
    // Counting afresh forgets the batches before.
    waits.restart();
    fake_fetched += 64 * kPage;
    EXPECT_FALSE(waits.waited_after(16, true));
  }
}

TEST(LibraryScan, CountsAddedKnownAndSkippedFilesAndKeepsIdsOnRescan) {
  TempHome home;
  auto lib = home.root() / "games";
  write_file(lib / "Zelda (Europe).gba", "cartridge");
  write_file(lib / "sub/deeper/Mario.NES", "cartridge");
  write_file(lib / "Wind Waker.iso", gamecube_header("GZLE01"));
  write_file(lib / "Spyro.CHD", "compressed");
  write_file(lib / "loose/EBOOT.BIN", "not inside a game folder");
  write_file(lib / "short.rvz", "too short for a header");
  for (auto noise : {"readme.txt", "cover.jpg", "no_extension", "track.bin", ".gba", "sub/save.sav"})
    write_file(lib / noise, "noise");
  write_library_folders({lib.string()});
  RecordingSink events;

  auto first = run_library_scan(events);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (ScanReport{.added = 4, .known = 0, .skipped = 2, .missing_files = 0}));
  EXPECT_EQ(scan_report_json(*first).dump(),
            R"({"added":4,"known":0,"skipped":2,"missing_files":0,"missing_folders":[]})");
  auto games = stored_games();
  ASSERT_EQ(games.size(), 4u);
  auto* zelda = find_game(games, (lib / "Zelda (Europe).gba").string());
  ASSERT_NE(zelda, nullptr);
  EXPECT_EQ(zelda->title, "Zelda");
  EXPECT_EQ(zelda->system, "gba");
  auto* disc = find_game(games, (lib / "Wind Waker.iso").string());
  ASSERT_NE(disc, nullptr);
  EXPECT_EQ(disc->system, "gamecube_wii");
  ASSERT_NE(find_game(games, (lib / "sub/deeper/Mario.NES").string()), nullptr);
  EXPECT_NE(log_text().find("[INFO] Scan : 4 ajoutés, 0 connus, 2 ignorés, 0 manquants"), std::string::npos);

  auto second = run_library_scan(events);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, (ScanReport{.added = 0, .known = 4, .skipped = 2, .missing_files = 0}));
  auto again = stored_games();
  ASSERT_EQ(again.size(), games.size());
  for (const auto& game : games) {
    auto* same = find_game(again, game.path);
    ASSERT_NE(same, nullptr) << game.path;
    EXPECT_EQ(same->id, game.id) << game.path;
  }
  EXPECT_TRUE(events.events().empty());
}

TEST(LibraryScan, ARescanUpdatesTheSizeDiscIdAndMissingFlagOfKnownFilesAndNothingElse) {
  TempHome home;
  auto lib = home.root() / "lib";
  // Enough files that most of them are entered after the folder's first one, whatever the listing order.
  constexpr int kGames = 8;
  for (int i = 0; i < kGames; ++i) {
    write_file(lib / fmt::format("disc{}.iso", i), gamecube_header(fmt::format("GAME0{}", i)));
    write_file(lib / fmt::format("cart{}.gba", i), "cartridge");
  }
  write_file(lib / "broken.iso", gamecube_header("GBRK01"));
  write_library_folders({lib.string()});
  RecordingSink events;
  ASSERT_TRUE(run_library_scan(events));
  const auto before = stored_games();
  lumavrik::library_fixture::exec_sql("UPDATE games SET favorite = 1, title = 'Mine'");
  lumavrik::library_fixture::exec_sql(
      "UPDATE games SET missing = 1 WHERE path GLOB '*/cart[1357].gba' OR path GLOB '*/broken.iso'");
  for (int i = 0; i < kGames; ++i) {
    write_file(lib / fmt::format("disc{}.iso", i), gamecube_header(fmt::format("NEWID{}", i)));
    if (i % 2 == 0) write_file(lib / fmt::format("cart{}.gba", i), "a longer cartridge");
  }
  write_file(lib / "broken.iso", "no longer a disc");

  auto report = run_library_scan(events);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (ScanReport{.known = 2 * kGames, .skipped = 1}));
  auto query = [](const fs::path& path, std::string_view column) {
    return lumavrik::library_fixture::query_text(
        fmt::format("SELECT {} FROM games WHERE path = '{}'", column, path.string()));
  };
  for (int i = 0; i < kGames; ++i) {
    auto disc = lib / fmt::format("disc{}.iso", i);
    auto cart = lib / fmt::format("cart{}.gba", i);
    EXPECT_EQ(query(disc, "game_id"), fmt::format("NEWID{}", i));
    EXPECT_EQ(query(cart, "size_bytes"), i % 2 == 0 ? "18" : "9");
    EXPECT_EQ(query(cart, "missing"), "0");
    EXPECT_EQ(query(cart, "title"), "Mine");
    EXPECT_EQ(query(disc, "favorite"), "1");
  }
  // A known file that classification now turns down keeps its row as it was, and is there.
  EXPECT_EQ(query(lib / "broken.iso", "game_id"), "GBRK01");
  EXPECT_EQ(query(lib / "broken.iso", "missing"), "0");
  auto after = stored_games();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].id, before[i].id);
}

TEST(LibraryScan, ScanningAFolderClearsTheMissingFlagOfItsKnownFilesWithoutARefresh) {
  TempHome home;
  auto lib = home.root() / "lib";
  for (int i = 0; i < 8; ++i) write_file(lib / fmt::format("cart{}.gba", i), "cartridge");
  write_library_folders({lib.string()});
  RecordingSink events;
  ASSERT_TRUE(run_library_scan(events));
  lumavrik::library_fixture::exec_sql("UPDATE games SET missing = 1");

  auto db = open_library();
  ASSERT_TRUE(db) << db.error();
  auto counts = scan_folder(*db, lib.string(), [](std::string_view) {});
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(*counts, (FolderCounts{.known = 8}));
  for (const auto& game : stored_games()) EXPECT_FALSE(game.missing) << game.path;
}

TEST(LibraryScan, ReportsProgressOnEveryTwentiethCandidateCountedAcrossFolders) {
  TempHome home;
  auto first = home.root() / "first";
  auto second = home.root() / "second";
  for (int i = 0; i < 15; ++i) write_file(first / fmt::format("game{}.gba", i), "x");
  for (int i = 0; i < 40; ++i) write_file(second / fmt::format("game{}.sfc", i), "x");
  // Rejected candidates count; files that are no candidates do not.
  for (int i = 0; i < 10; ++i) write_file(second / fmt::format("bad{}.rvz", i), "short");
  for (int i = 0; i < 30; ++i) write_file(second / fmt::format("note{}.txt", i), "x");
  write_library_folders({first.string(), second.string()});
  RecordingSink events;

  auto report = run_library_scan(events);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->added, 55u);
  EXPECT_EQ(report->skipped, 10u);
  auto progress = events.named("scan-progress");
  ASSERT_EQ(progress.size(), 3u);
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].payload.dump().rfind(fmt::format(R"({{"count":{},"file":")", 20 * (i + 1)), 0), 0u)
        << progress[i].payload.dump();
    std::string file = progress[i].payload["file"];
    EXPECT_EQ(fs::path(file).parent_path(), second) << file;
  }
}

// The readers run ahead of the writer, many files at once: what the scan enters and reports must still
// follow the walk, file after file.
TEST(LibraryScan, FilesAreEnteredAndReportedInWalkOrderWhateverTheReadersDo) {
  TempHome home;
  auto db = open_library();
  ASSERT_TRUE(db) << db.error();
  for (auto start : {ReadAhead::AtOnce, ReadAhead::OnceTheDiskWaits}) {
    auto lib = home.root() / (start == ReadAhead::AtOnce ? "ahead" : "here");
    SCOPED_TRACE(lib.filename().string());
    for (int i = 0; i < 700; ++i) {
      auto folder = lib / fmt::format("f{}", i % 7);
      if (i % 3 == 0)
        write_file(folder / fmt::format("disc{}.iso", i), gamecube_header(fmt::format("G{:04}1", i)));
      else if (i % 11 == 0)
        write_file(folder / fmt::format("bad{}.rvz", i), "short");
      else
        write_file(folder / fmt::format("game{}.gba", i), "x");
    }
    std::vector<std::string> walked;
    platform::walk_folder(lib.string(), [&](const platform::WalkEntry& entry) {
      if (entry.type() == platform::EntryType::RegularFile) walked.push_back(entry.path());
      return platform::WalkStep::Continue;
    });

    std::vector<std::string> reported;
    ScanReaders readers(8, 512, start);
    auto counts = scan_folder(
        *db, lib.string(), [&](std::string_view path) { reported.emplace_back(path); }, system_clock(),
        nullptr, &readers);
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(reported, walked);
    EXPECT_EQ(counts->added + counts->skipped, 700u);

    std::vector<std::string> by_id;
    auto query = db->prepare("SELECT path FROM games WHERE path LIKE ?1 ORDER BY id");
    const std::string pattern = lib.string() + "/%";
    ASSERT_TRUE(query && query->bind(1, std::string_view(pattern)));
    while (*query->step()) by_id.push_back(*query->column_text(0));
    std::vector<std::string> entered;
    std::ranges::copy_if(walked, std::back_inserter(entered),
                         [](const std::string& path) { return !path.ends_with(".rvz"); });
    EXPECT_EQ(by_id, entered);
    EXPECT_EQ(lumavrik::library_fixture::query_text(fmt::format("SELECT game_id FROM games WHERE path = '{}'",
                                                                (lib / "f0/disc0.iso").string())),
              "G00001");
  }
}

// New files are entered many to a statement; one among them whose row the scan could not read
// beforehand (a value of an unexpected storage class) is still found: counted known, its id kept.
TEST(LibraryScan, AStoredRowUnreadBeforeTheFolderIsFoundAmongNewFiles) {
  TempHome home;
  auto lib = home.root() / "lib";
  for (int i = 0; i < 100; ++i) write_file(lib / fmt::format("Game {:03}.gba", i), "x");
  std::vector<std::string> walked;
  platform::walk_folder(lib.string(), [&](const platform::WalkEntry& entry) {
    if (entry.type() == platform::EntryType::RegularFile) walked.push_back(entry.path());
    return platform::WalkStep::Continue;
  });
  ASSERT_EQ(walked.size(), 100u);
  auto db = open_library();
  ASSERT_TRUE(db) << db.error();
  // Past the first file, inside the first full batch, and among the last few.
  for (auto [place, id] : {std::pair{10, 7000}, std::pair{98, 7001}}) {
    ASSERT_TRUE(db->execute_batch(fmt::format(
        "INSERT INTO games (id, path, system, title, size_bytes) VALUES ({}, '{}', 'gba', 'Mine', 'x')", id,
        walked[place])));
  }

  auto counts = scan_folder(*db, lib.string(), [](std::string_view) {});
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(*counts, (FolderCounts{.added = 98, .known = 2}));
  EXPECT_EQ(lumavrik::library_fixture::query_text("SELECT COUNT(*) FROM games"), "100");
  for (auto [place, id] : {std::pair{10, 7000}, std::pair{98, 7001}}) {
    EXPECT_EQ(lumavrik::library_fixture::query_text(fmt::format(
                  "SELECT id || ' ' || title || ' ' || quote(size_bytes) FROM games WHERE path = '{}'",
                  walked[place])),
              fmt::format("{} Mine 1", id));
  }
  // The new rows take ids in walk order, after the largest one stored.
  std::vector<std::string> by_id;
  auto query = db->prepare("SELECT path FROM games WHERE title != 'Mine' ORDER BY id");
  while (*query->step()) by_id.push_back(*query->column_text(0));
  walked.erase(walked.begin() + 98);
  walked.erase(walked.begin() + 10);
  EXPECT_EQ(by_id, walked);
  EXPECT_EQ(lumavrik::library_fixture::query_text("SELECT MIN(id) FROM games WHERE title != 'Mine'"), "7002");
}

// Nothing below the library folder is lost for being deep: files whose path is too long to be opened
// are counted as skipped, the others entered.
TEST(LibraryScan, FilesTooDeepToOpenByPathAreCountedAsSkipped) {
  TempHome home;
  auto lib = home.root() / "deep";
  fs::create_directories(lib);
  constexpr int kDepth = 100;
  const std::string name(60, 'd');
  lumavrik::testing::DeepChain chain(lib, kDepth, name);
  std::uint64_t reachable = 0;
  std::string path = lib.string();
  for (int i = 0; i < kDepth; ++i) {
    path += "/" + name;
    reachable += (path + "/f.gba").size() < PATH_MAX;
  }
  ASSERT_LT(reachable, std::uint64_t{kDepth});
  write_library_folders({lib.string()});
  RecordingSink events;

  auto report = run_library_scan(events);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->added, reachable);
  EXPECT_EQ(report->skipped, kDepth - reachable);
  EXPECT_EQ(report->missing_files, 0u);
  EXPECT_EQ(events.named("scan-progress").size(), std::size_t{kDepth / 20});
}

TEST(LibraryScan, AMissingFolderIsListedAndItsGamesFlaggedUntilItComesBack) {
  TempHome home;
  auto lib = home.root() / "lib";
  write_file(lib / "Tetris.gb", "x");
  write_file(lib / "Kirby.gbc", "x");
  write_library_folders({lib.string() + "/", (home.root() / "never").string()});
  RecordingSink events;
  ASSERT_TRUE(run_library_scan(events));

  fs::rename(lib, home.root() / "elsewhere");
  auto gone = run_library_scan(events);
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_EQ(*gone, (ScanReport{.missing_files = 2,
                               .missing_folders = {lib.string(), (home.root() / "never").string()}}));
  for (const auto& game : stored_games()) EXPECT_TRUE(game.missing) << game.path;
  EXPECT_NE(log_text().find("Scan : 0 ajoutés, 0 connus, 0 ignorés, 2 manquants"), std::string::npos);

  fs::rename(home.root() / "elsewhere", lib);
  auto back = run_library_scan(events);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, (ScanReport{.known = 2, .missing_folders = {(home.root() / "never").string()}}));
  for (const auto& game : stored_games()) EXPECT_FALSE(game.missing) << game.path;
}

TEST(LibraryScan, LinksInsideAFolderAreNotFollowedButALinkedFolderIsScanned) {
  TempHome home;
  auto real = home.root() / "real";
  write_file(real / "Target.gba", "x");
  auto lib = home.root() / "lib";
  write_file(lib / "Own.gba", "x");
  fs::create_symlink(real / "Target.gba", lib / "Linked.gba");
  fs::create_directory_symlink(real, lib / "linked-folder");
  auto root_link = home.root() / "root-link";
  fs::create_directory_symlink(real, root_link);
  write_library_folders({lib.string(), root_link.string()});
  RecordingSink events;

  auto report = run_library_scan(events);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->added, 2u);
  auto games = stored_games();
  ASSERT_EQ(games.size(), 2u);
  EXPECT_NE(find_game(games, (lib / "Own.gba").string()), nullptr);
  EXPECT_NE(find_game(games, (root_link / "Target.gba").string()), nullptr);
}

TEST(LibraryScan, AFolderThatNamesAFileScansThatFileAlone) {
  TempHome home;
  auto file = home.root() / "single/Pokemon.gbc";
  write_file(file, "x");
  write_file(home.root() / "single/Other.gbc", "x");
  write_library_folders({file.string()});
  RecordingSink events;
  auto report = run_library_scan(events);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->added, 1u);
  ASSERT_EQ(stored_games().size(), 1u);
  EXPECT_EQ(stored_games()[0].path, file.string());
}

TEST(LibraryScan, AFailureInOneFolderUndoesThatFolderOnlyAndStopsTheScan) {
  TempHome home;
  std::vector<std::string> folders;
  for (auto name : {"f1", "f2", "f3"}) {
    auto folder = home.root() / name;
    write_file(folder / "a.gba", "x");
    write_file(folder / "b.gba", "x");
    folders.push_back(folder.string());
  }
  write_library_folders(folders);
  {
    // The second game entered from f2 fails, after the first one was written in the transaction.
    auto db = open_library();
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(
        db->execute_batch("CREATE TRIGGER refuse_f2 BEFORE INSERT ON games WHEN NEW.path LIKE '%/f2/%' AND "
                          "(SELECT COUNT(*) FROM games WHERE path LIKE '%/f2/%') >= 1 BEGIN SELECT "
                          "RAISE(ABORT, 'disque plein'); "
                          "END;"));
  }
  RecordingSink events;

  auto report = run_library_scan(events);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "disque plein");
  auto games = stored_games();
  ASSERT_EQ(games.size(), 2u);
  for (const auto& game : games) EXPECT_EQ(fs::path(game.path).parent_path(), home.root() / "f1");
  EXPECT_EQ(log_text().find("Scan :"), std::string::npos);
}

TEST(LibraryScan, AGameFileWhosePathIsNotUtf8IsSkipped) {
  TempHome home;
  auto lib = home.root() / "lib";
  write_file(lib / "Good.gba", "x");
  write_file(lib / "Bad\xff.gba", "x");
  write_file(lib / "\xfe folder/Inside.gba", "x");
  write_library_folders({lib.string()});
  RecordingSink events;

  auto report = run_library_scan(events);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->added, 1u);
  EXPECT_EQ(report->skipped, 2u);
  auto second = run_library_scan(events);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->known, 1u);
  EXPECT_EQ(second->missing_files, 0u);
}

TEST(LibraryScan, TheProgressPayloadWritesAPathThatIsNotUtf8WithReplacementCharacters) {
  RecordingSink events;
  ScanProgressReporter reporter(events);
  for (int i = 0; i < 19; ++i) reporter.report_scan_progress("/x/a.gba");
  reporter.report_scan_progress("/x/b\xff.gba");
  ASSERT_EQ(events.named("scan-progress").size(), 1u);
  EXPECT_EQ(events.named("scan-progress")[0].payload.dump(),
            "{\"count\":20,\"file\":\"/x/b\xEF\xBF\xBD.gba\"}");
}

TEST(LibraryScan, AnEmptyFolderListStillRefreshesTheMissingFlags) {
  TempHome home;
  write_library_folders({});
  {
    auto db = open_library();
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        upsert_scanned_game(*db, {.path = (home.root() / "gone.gba").string(), .system = 11, .title = "G"}));
    ASSERT_TRUE(db->execute_batch("UPDATE games SET hidden = 1"));
  }
  RecordingSink events;
  auto report = run_library_scan(events);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (ScanReport{.missing_files = 1}));
  EXPECT_TRUE(stored_games()[0].missing);
  EXPECT_NE(log_text().find("Scan : 0 ajoutés, 0 connus, 0 ignorés, 1 manquants"), std::string::npos);
}

TEST(LibraryScan, CandidatesAreGameExtensionsChdAndEbootBinInAnyCase) {
  struct Case {
    const char* name;
    bool candidate;
  };
  for (auto [name, candidate] :
       {Case{"eboot.bin", true}, Case{"EbOoT.BiN", true}, Case{"x.chd", true}, Case{"x.CHD", true},
        Case{"x.Gba", true}, Case{"x.iso", true}, Case{"a.b.nds", true}, Case{".gba", false},
        Case{"x.", false}, Case{"x", false}, Case{"x.bin", false}, Case{"x.txt", false}, Case{"x.png", false},
        Case{"x.gba.part", false}})
    EXPECT_EQ(is_scan_candidate(name), candidate) << name;
}

// What a user sees of every game, by path: everything a scan writes but the row ids and dates.
std::string library_rows() {
  return lumavrik::library_fixture::query_text(
      "SELECT group_concat(path || '|' || system || '|' || title || '|' || quote(kind) || '|' || "
      "quote(game_id) || '|' || quote(size_bytes) || '|' || missing, char(10)) FROM (SELECT * FROM games "
      "ORDER BY path)");
}

void remove_library() {
  auto file = library_path();
  ASSERT_TRUE(file) << file.error();
  for (auto suffix : {"", "-wal", "-shm"}) fs::remove(file->string() + suffix);
}

const fs::file_time_type kAnHourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);

// A file entered under a time and size it no longer shows is read again, however it changed.
TEST(LibraryScan, ARescanGivesTheLibraryAFirstScanOfTheSameFilesGives) {
  TempHome home;
  auto lib = home.root() / "lib";
  write_file(lib / "same.iso", gamecube_header("SAME01"));
  write_file(lib / "new time.iso", gamecube_header("TIME01"));
  write_file(lib / "new size.iso", gamecube_header("SIZE01"));
  write_file(lib / "to wii.wbfs", std::string(512, '\0') + "WIIA01");
  write_file(lib / "notes.md", "# Notes\nplain text");
  write_file(lib / "Sonic.md", std::string("\0\0\0\0", 4) + "cartridge image");
  write_file(lib / "game (Track 1).bin", std::string(16, '\0') + "SEGA SEGASATURN");
  write_file(lib / "game.cue", "FILE \"game (Track 1).bin\" BINARY\n");
  write_file(lib / "Zelda.gba", "cartridge");
  for (const auto& entry : fs::recursive_directory_iterator(lib))
    fs::last_write_time(entry.path(), kAnHourAgo);
  write_library_folders({lib.string()});
  RecordingSink events;
  ASSERT_TRUE(run_library_scan(events));

  write_file(lib / "new time.iso", gamecube_header("TIME02"));
  fs::last_write_time(lib / "new time.iso", kAnHourAgo + std::chrono::seconds(1));
  write_file(lib / "new size.iso", gamecube_header("SIZE02") + "longer");
  fs::last_write_time(lib / "new size.iso", kAnHourAgo);
  write_file(lib / "to wii.wbfs", std::string(512, '\0') + "WIIB02");
  write_file(lib / "notes.md", std::string("\0\0\0\0", 4) + "now an image");
  fs::last_write_time(lib / "notes.md", kAnHourAgo);

  auto rescan = run_library_scan(events);
  ASSERT_TRUE(rescan) << rescan.error();
  EXPECT_EQ(*rescan, (ScanReport{.added = 1, .known = 7}));
  const std::string rescanned = library_rows();
  EXPECT_NE(rescanned.find("new time.iso|gamecube_wii|"), std::string::npos) << rescanned;
  EXPECT_NE(rescanned.find("'TIME02'|64|0"), std::string::npos) << rescanned;
  EXPECT_NE(rescanned.find("'SIZE02'|70|0"), std::string::npos) << rescanned;
  EXPECT_NE(rescanned.find("'wii'|'WIIB02'"), std::string::npos) << rescanned;
  EXPECT_NE(rescanned.find("notes.md|genesis|"), std::string::npos) << rescanned;

  remove_library();
  auto first = run_library_scan(events);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (ScanReport{.added = 8}));
  EXPECT_EQ(rescanned, library_rows());
}

// The stored classification stands for a file that still shows the size and time it was read with:
// a change that keeps both goes unseen, which shows the file was not read again.
TEST(LibraryScan, AFileShowingTheSizeAndTimeItWasReadWithIsNotReadAgain) {
  struct Case {
    std::string_view name;
    fs::file_time_type written;
    bool read_again;
  };
  const Case cases[] = {
      {"old.iso", kAnHourAgo, false},
      {"old.rvz", kAnHourAgo, false},
      // Written as the scan ran: a change within the same tick of the clock would keep its time.
      {"just written.iso", fs::file_time_type::clock::now(), true},
  };
  TempHome home;
  auto lib = home.root() / "lib";
  auto rvz = [](std::string_view id) {
    std::string header(96, '\0');
    header[75] = 1;  // a GameCube disc
    return header.replace(88, 6, id);
  };
  for (const auto& c : cases) {
    write_file(lib / c.name, c.name.ends_with(".rvz") ? rvz("OLD001") : gamecube_header("OLD001"));
    fs::last_write_time(lib / c.name, c.written);
  }
  write_library_folders({lib.string()});
  RecordingSink events;
  ASSERT_TRUE(run_library_scan(events));

  for (const auto& c : cases) {
    write_file(lib / c.name, c.name.ends_with(".rvz") ? rvz("NEW001") : gamecube_header("NEW001"));
    fs::last_write_time(lib / c.name, c.written);
  }
  auto rescan = run_library_scan(events);
  ASSERT_TRUE(rescan) << rescan.error();
  EXPECT_EQ(*rescan, (ScanReport{.known = std::size(cases)}));
  for (const auto& c : cases) {
    EXPECT_EQ(lumavrik::library_fixture::query_text(
                  fmt::format("SELECT game_id FROM games WHERE path = '{}'", (lib / c.name).string())),
              c.read_again ? "NEW001" : "OLD001")
        << c.name;
  }
}

// Past the first files of a folder that had to come from the disk, the walk leaves the metadata to
// the readers: they read the same, the link itself and not its target.
TEST(LibraryScan, AReaderReadsTheMetadataTheWalkLeftUnread) {
  TempHome home;
  auto target = write_file(home.root() / "target.iso", gamecube_header("LINK01") + "longer than the link");
  auto link = home.root() / "link.iso";
  fs::create_symlink(target, link);
  auto file = write_file(home.root() / "Disc.iso", gamecube_header("DISC01"));
  fs::last_write_time(file, kAnHourAgo);

  auto candidate = [](const fs::path& path) {
    return ScanCandidate{.path = path.string(),
                         .name_offset = path.string().size() - path.filename().string().size()};
  };
  const ExaminedCandidate examined = examine_candidate(candidate(file));
  ASSERT_TRUE(examined.size);
  EXPECT_EQ(*examined.size, 64u);
  ASSERT_TRUE(examined.stamp);
  const auto written = std::chrono::file_clock::to_sys(kAnHourAgo).time_since_epoch();
  EXPECT_EQ(*examined.stamp, (FileStamp{.size = 64, .mtime_ns = std::chrono::nanoseconds(written).count()}));
  ASSERT_TRUE(examined.classification);
  EXPECT_EQ(examined.classification->game_id, "DISC01");

  const ExaminedCandidate linked = examine_candidate(candidate(link));
  ASSERT_TRUE(linked.size);
  EXPECT_EQ(*linked.size, target.string().size());
}

// The page patches the games a scan changed instead of reading the whole list again, so every
// change must be among them, and a rescan that changes nothing must name none.
TEST(LibraryScan, TheScanNamesTheGamesItChangedAndNoneWhenNothingChanged) {
  TempHome home;
  auto lib = home.root() / "lib";
  // More than a batch of new files, and a disc image read once and stamped.
  for (int i = 0; i < 40; ++i) write_file(lib / fmt::format("Game {:02}.gba", i), "cartridge");
  write_file(lib / "Old.iso", gamecube_header("OLD001"));
  fs::last_write_time(lib / "Old.iso", kAnHourAgo);
  write_library_folders({lib.string()});
  RecordingSink events;
  auto ids_of = [](const std::vector<std::string>& paths) {
    std::vector<std::int64_t> ids;
    for (const auto& game : stored_games())
      if (std::ranges::find(paths, game.path) != paths.end()) ids.push_back(game.id);
    std::ranges::sort(ids);
    return ids;
  };

  ScanChanges first;
  ASSERT_TRUE(run_library_scan(events, system_clock(), &first));
  std::vector<std::int64_t> every_id;
  for (const auto& game : stored_games()) every_id.push_back(game.id);
  ASSERT_EQ(every_id.size(), 41u);
  EXPECT_EQ(first.games(), every_id);

  ScanChanges unchanged;
  ASSERT_TRUE(run_library_scan(events, system_clock(), &unchanged));
  EXPECT_EQ(unchanged.games(), std::vector<std::int64_t>{});

  const std::string gone = (lib / "Game 03.gba").string(), resized = (lib / "Game 17.gba").string(),
                    added = (lib / "New.gba").string();
  fs::rename(gone, home.root() / "aside.gba");
  write_file(resized, "a longer cartridge");
  write_file(added, "cartridge");
  ScanChanges changed;
  auto report = run_library_scan(events, system_clock(), &changed);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (ScanReport{.added = 1, .known = 40, .missing_files = 1}));
  EXPECT_EQ(changed.games(), ids_of({gone, resized, added}));

  fs::rename(home.root() / "aside.gba", gone);
  ScanChanges back;
  ASSERT_TRUE(run_library_scan(events, system_clock(), &back));
  EXPECT_EQ(back.games(), ids_of({gone}));
}

TEST(LibraryScan, AChangeThatCannotBeTiedToItsGameNamesNone) {
  TempHome home;
  auto lib = home.root() / "lib";
  for (int i = 0; i < 50; ++i) write_file(lib / fmt::format("Game {:02}.gba", i), "x");
  auto db = open_library();
  ASSERT_TRUE(db) << db.error();
  // A row the known games leave out: its file is entered as new, and found to have a row.
  ASSERT_TRUE(db->execute_batch(fmt::format(
      "INSERT INTO games (id, path, system, title, size_bytes) VALUES (7000, '{}', 'gba', 'Mine', 'x')",
      (lib / "Game 20.gba").string())));
  ScanChanges changes;
  auto counts = scan_folder(
      *db, lib.string(), [](std::string_view) {}, system_clock(), nullptr, nullptr, &changes);
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(changes.games(), std::nullopt);
}

TEST(LibraryScan, TheAnswerToThePageAddsTheChangedGamesToTheReport) {
  ScanReport report{.added = 2, .missing_files = 1};
  ScanChanges few;
  for (std::int64_t id : {9, 4, 9}) few.note(id);
  EXPECT_EQ(scan_answer_json(report, few).dump(),
            R"({"added":2,"known":0,"skipped":0,"missing_files":1,"missing_folders":[],"changed":[4,9]})");
  ScanChanges many;
  for (std::size_t id = 0; id <= ScanChanges::kMaxListed; ++id) many.note(static_cast<std::int64_t>(id));
  EXPECT_EQ(scan_answer_json(report, many)["changed"], nullptr);
  ScanChanges exactly;
  for (std::size_t id = 0; id < ScanChanges::kMaxListed; ++id) {
    exactly.note(static_cast<std::int64_t>(id));
    exactly.note(static_cast<std::int64_t>(id));  // once each, however often noted
  }
  EXPECT_EQ(exactly.games()->size(), ScanChanges::kMaxListed);
}

// After a scan only the rows of its folders that it did not see, and the rows outside its folders,
// are looked at for the missing flags: every other row must still end with the flag it should have.
TEST(LibraryScan, AfterAScanEveryGameInsideOrOutsideItsFoldersHasTheRightMissingFlag) {
  TempHome home;
  const fs::path lib = home.root() / "lib";
  for (int i = 0; i < 30; ++i) write_file(lib / fmt::format("Game {:02}.gba", i), "cartridge");
  write_library_folders({lib.string()});
  RecordingSink events;
  ASSERT_TRUE(run_library_scan(events));

  // Rows no folder of the scan holds: below, beside and above its folder in the text order, and in
  // a folder whose name only begins with the scanned one's.
  struct Case {
    fs::path path;
    bool file_there;
    bool flagged_before;
  };
  const std::vector<Case> cases = {
      {home.root() / "a/gone.gba", false, false},
      {home.root() / "a/there.gba", true, true},
      {home.root() / "lib2/gone.gba", false, false},
      {home.root() / "lib2/there.gba", true, true},
      {home.root() / "lib-x/gone.gba", false, true},
      {home.root() / "zzz/gone.gba", false, false},
      {home.root() / "zzz/there.gba", true, true},
      {lib / "Game 04.gba", false, false},
      {lib / "Game 05.gba", true, true},
  };
  for (const auto& c : cases) {
    if (c.file_there) write_file(c.path, "cartridge");
    if (!c.file_there) fs::remove(c.path);
    lumavrik::library_fixture::exec_sql(
        fmt::format("INSERT OR IGNORE INTO games (path, system, title) VALUES ('{}', 'gba', 'G');"
                    "UPDATE games SET missing = {} WHERE path = '{}'",
                    c.path.string(), c.flagged_before ? 1 : 0, c.path.string()));
  }

  auto report = run_library_scan(events);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->missing_files, 5u);
  for (const auto& c : cases) {
    EXPECT_EQ(lumavrik::library_fixture::query_text(
                  fmt::format("SELECT missing FROM games WHERE path = '{}'", c.path.string())),
              c.file_there ? "0" : "1")
        << c.path;
  }
  for (const auto& game : stored_games())
    if (game.path.starts_with(lib.string() + "/") && game.path != (lib / "Game 04.gba").string())
      EXPECT_FALSE(game.missing) << game.path;
}

// Another connection may add a row to a folder already scanned while the scan goes on: that row was
// not among the ones the scan listed, and must still be looked at.
TEST(LibraryScan, ARowAddedByAnotherConnectionDuringTheScanGetsItsMissingFlag) {
  TempHome home;
  const fs::path first = home.root() / "a", second = home.root() / "b";
  // The twentieth candidate, the first to be reported, is the second folder's first: its transaction
  // has not written yet, so another connection may.
  for (int i = 0; i < 19; ++i) write_file(first / fmt::format("Game {:02}.gba", i), "cartridge");
  for (int i = 0; i < 5; ++i) write_file(second / fmt::format("Game {:02}.gba", i), "cartridge");
  write_library_folders({first.string(), second.string()});
  const std::string ghost = (first / "Ghost.gba").string();

  class AddingSink : public EventSink {
   public:
    explicit AddingSink(std::string path) : path_(std::move(path)) {}
    void emit(std::string_view event, const nlohmann::json&) override {
      if (event != "scan-progress" || added_) return;
      added_ = true;
      auto db = open_library();
      ASSERT_TRUE(db) << db.error();
      ASSERT_TRUE(upsert_scanned_game(*db, {.path = path_, .system = 11, .title = "Ghost"}));
    }
    bool added_ = false;

   private:
    std::string path_;
  } events(ghost);
  auto report = run_library_scan(events);
  ASSERT_TRUE(report) << report.error();
  ASSERT_TRUE(events.added_);
  EXPECT_EQ(report->missing_files, 1u);
  EXPECT_EQ(lumavrik::library_fixture::query_text(
                fmt::format("SELECT missing FROM games WHERE path = '{}'", ghost)),
            "1");
}

// A stored row the scan could not list (a value of a storage class it does not expect) is still
// looked at for its flag.
TEST(LibraryScan, ARowTheScanCouldNotListStillGetsItsMissingFlag) {
  TempHome home;
  const fs::path lib = home.root() / "lib";
  for (int i = 0; i < 3; ++i) write_file(lib / fmt::format("Game {:02}.gba", i), "cartridge");
  write_library_folders({lib.string()});
  const std::string odd = (lib / "Odd.gba").string();
  lumavrik::library_fixture::exec_sql(fmt::format(
      "INSERT INTO games (path, system, title, size_bytes) VALUES ('{}', 'gba', 'Odd', 'x')", odd));
  RecordingSink events;
  auto report = run_library_scan(events);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (ScanReport{.added = 3, .missing_files = 1}));
  EXPECT_EQ(
      lumavrik::library_fixture::query_text(fmt::format("SELECT missing FROM games WHERE path = '{}'", odd)),
      "1");
}

}  // namespace
}  // namespace lumavrik::library
