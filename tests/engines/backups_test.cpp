/*
 * Tests for the save-backup engine, run against a temporary world of folders, settings and a game
 * library. create_save_backup gathers DS saves beside library games and Dolphin save files, writes
 * them into a zip as files/<index>/<name> entries followed by a manifest.json giving each entry's
 * original path, then prunes old archives. restore_backup and restore_backup_archive read that
 * manifest and write each entry back, first copying any file they replace to a .lumavrik-bak
 * beside it. A record kept under restored-saves in the data folder lets a later restore tell its
 * own earlier writes from the user's. The helpers below build archives by hand, so restores can be
 * fed manifests that create_save_backup would never write.
 */
#include "engines/backups.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "engines/engine_world.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/zip_archive.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::engines {
namespace {

namespace fs = std::filesystem;
using testing::EngineWorld;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_file;

// Clock that always answers the number of seconds it was built with, so the archive name is known
// in advance: 100 gives backup-000000000100.zip and 1700000000 gives backup-001700000000.zip, the
// seconds zero-padded to twelve digits.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::int64_t seconds) : seconds_(seconds) {}
  std::int64_t now_seconds() const override { return seconds_; }
  std::int64_t seconds_;
};

// Every entry of an archive: name and content, in order.
std::vector<std::pair<std::string, std::string>> entries(const fs::path& archive) {
  std::vector<std::pair<std::string, std::string>> out;
  auto reader = platform::ZipReader::open(archive);
  // A reader that fails marks the test as failed but still returns an empty list, so the caller's
  // size assertions fail instead of dereferencing an error.
  EXPECT_TRUE(reader) << reader.error();
  if (!reader) return out;
  while (true) {
    auto entry = reader->next();
    // Stops both on a read error and when next() reports no further entry; either way the entries
    // read so far are returned.
    if (!entry || !*entry) break;
    // Reads at most 1 << 20 = 1048576 bytes of each entry, enough for every test here; a failed or
    // empty read is recorded as an empty string.
    auto content = reader->read(1 << 20);
    out.emplace_back((*entry)->name, content && *content ? **content : "");
  }
  return out;
}

// An archive written by hand: entries in order, the manifest as given.
fs::path hand_made_archive(const fs::path& file,
                           const std::vector<std::pair<std::string, std::string>>& items) {
  // O_TRUNC lets a test reuse one archive path in a loop, each case overwriting the last. fd is
  // declared before writer, so by C++ destruction order the descriptor is closed only after the
  // writer is gone.
  platform::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  auto writer = platform::ZipWriter::to_descriptor(fd.get());
  EXPECT_TRUE(writer);
  // Entries are written exactly as listed and nothing is added, so an archive built without a
  // manifest.json item really has none.
  for (const auto& [name, content] : items) EXPECT_TRUE(writer->add(name, content, 0));
  EXPECT_TRUE(writer->finish());
  return file;
}

// Writes the manifest compactly, one {archive, original} object per line in the order given; tests
// compare it with the engine's pretty-printed manifest only after parsing both.
std::string manifest_of(const std::vector<ManifestEntry>& lines) {
  auto json = nlohmann::json::array();
  for (const auto& line : lines) json.push_back({{"archive", line.archive}, {"original", line.original}});
  return json.dump();
}

class Backups : public ::testing::Test {
 protected:
  // The folder where create_save_backup writes its archives and where restore_backup and
  // delete_backup look names up.
  fs::path backups() const { return world_.data() / "backups"; }
  // The tests treat this folder as the Dolphin user folder the engine searches: files written
  // under its GC, Wii and StateSaves folders are picked up by backups.
  fs::path dolphin() const { return world_.root() / "data" / "dolphin-emu"; }
  fs::path games() const { return world_.root() / "games"; }
  // Text of the application log, which tests search for the lines the engine writes on success and
  // on skipped files.
  std::string log() const { return world_.app_log_text(); }

  // The games folder is the library's only folder, as a user who added it would have.
  void SetUp() override {
    settings::Settings settings;
    settings.folders = {games().string()};
    // Tests that change a setting build a fresh Settings and save it again, so any field they do
    // not set, such as folders, returns to its default.
    world_.save(settings);
  }

  // gtest builds a new fixture for each test, so every test starts from its own world with nothing
  // backed up.
  EngineWorld world_;
};

// Every file below `root` whose name is one of the program's temporary names.
std::vector<fs::path> temporaries(const fs::path& root) {
  // Any filename containing the marker counts, even one with nothing after it; the test at the end
  // of the temporaries case relies on that to find the one file the engine must leave.
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().filename().string().find(".lumavrik-tmp-") != std::string::npos)
      found.push_back(entry.path());
  return found;
}

TEST_F(Backups, ArchivesDsSavesAndDolphinSavesWithAManifestOfTheirOrigins) {
  auto game = world_.game_file("Pokemon.nds");
  auto sav = write_file(world_.root() / "games" / "Pokemon.sav", "sav");
  auto dsv = write_file(world_.root() / "games" / "Pokemon.dsv", "dsv");
  world_.add_game(game.string(), "ds", "Pokemon");
  auto hidden = world_.game_file("Hidden.nds");
  write_file(world_.root() / "games" / "Hidden.sav", "hidden");
  // Hidden is added to the library with hidden set to 1, and its Hidden.sav must not be backed up.
  world_.add_game(hidden.string(), "ds", "Hidden", std::nullopt, "UPDATE games SET hidden = 1 WHERE id = ?1");
  auto card = write_file(dolphin() / "GC" / "EUR" / "Card A" / "save.gci", "gci");
  auto state = write_file(dolphin() / "StateSaves" / "GALE01.s01", "state");
  write_file(dolphin() / "Config" / "Dolphin.ini", "not a save");
  // Not the user's saves: a restore's safety copy and a killed write's temporary file.
  write_file(dolphin() / "GC" / "EUR" / "Card A" / "save.gci.lumavrik-bak", "older");
  write_file(dolphin() / "GC" / "EUR" / "Card A" / "save.gci.lumavrik-tmp-a1B2c3", "half");
  // A DS game outside the library folders: no restore would put its save back there.
  auto stray = write_file(world_.root() / "elsewhere" / "Stray.nds", "game");
  write_file(world_.root() / "elsewhere" / "Stray.sav", "stray");
  world_.add_game(stray.string(), "ds", "Stray");

  // Six candidates are left out: Dolphin.ini, the .lumavrik-bak and .lumavrik-tmp- files,
  // Hidden.sav, and Stray.sav, whose game lies outside the library folders. That leaves four:
  // save.gci, GALE01.s01, Pokemon.dsv and Pokemon.sav.
  auto count = create_save_backup(FixedClock(1700000000));
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 4u);
  auto archive = backups() / "backup-001700000000.zip";
  auto listed = entries(archive);
  // Four saved files plus manifest.json, which always comes last.
  ASSERT_EQ(listed.size(), 5u);
  // Sorted by path: the Dolphin folder's files come before the games folder's.
  std::vector<fs::path> order = {card, state, dsv, sav};
  std::vector<ManifestEntry> expected;
  for (std::size_t i = 0; i < order.size(); ++i) {
    // The number in each entry name is the file's position in the sorted list: data/dolphin-emu
    // sorts before games, and Pokemon.dsv before Pokemon.sav, giving files/0/save.gci up to
    // files/3/Pokemon.sav.
    auto name = "files/" + std::to_string(i) + "/" + order[i].filename().string();
    EXPECT_EQ(listed[i].first, name);
    EXPECT_EQ(listed[i].second, read_file(order[i]));
    expected.push_back({name, order[i].string()});
  }
  EXPECT_EQ(listed[4].first, "manifest.json");
  auto manifest = nlohmann::json::parse(listed[4].second);
  EXPECT_EQ(manifest.dump(), nlohmann::json::parse(manifest_of(expected)).dump());
  // The engine's manifest is pretty-printed with two-space indentation, which the parsed
  // comparison above cannot see.
  EXPECT_NE(listed[4].second.find("\n  {\n    \"archive\": "), std::string::npos) << listed[4].second;
  EXPECT_NE(log().find("[INFO] Sauvegarde créée : 4 fichier(s)\n"), std::string::npos) << log();
}

TEST_F(Backups, OneSaveFolderReachedTwiceIsArchivedOnce) {
  // Configuration and data folders being one folder, its "Dolphin Emulator" is a candidate twice.
  ScopedEnv same("XDG_CONFIG_HOME", (world_.root() / "data").string());
  write_file(world_.root() / "data" / "Dolphin Emulator" / "Wii" / "title" / "data.bin", "wii");
  auto count = create_save_backup(FixedClock(5));
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 1u);
}

TEST_F(Backups, NothingToSaveWritesNoArchive) {
  auto count = create_save_backup(FixedClock(5));
  ASSERT_FALSE(count);
  EXPECT_EQ(
      count.error(),
      "Aucune sauvegarde de jeu trouvée (DS : fichiers .sav à côté des ROM ; Dolphin : dossiers GC/Wii)");
  // The backups folder may have been created, but no archive may be left in it.
  EXPECT_FALSE(fs::exists(backups()) && !fs::is_empty(backups()));
}

TEST_F(Backups, PruningKeepsTheNewestNamesAndNeverTheArchiveJustWritten) {
  write_file(dolphin() / "GC" / "a.gci", "a");
  settings::Settings settings;
  settings.backup_keep = 2;
  world_.save(settings);
  // keep is 2, so the third backup prunes the first; each call must succeed for the listing below
  // to be meaningful.
  for (std::int64_t t : {10, 20, 30}) ASSERT_TRUE(create_save_backup(FixedClock(t)));
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& info : list_backup_files(backups())) out.push_back(info.name);
    return out;
  };
  // list_backup_files orders by name, newest first; with twelve-digit zero-padded seconds, name
  // order and time order agree.
  EXPECT_EQ(names(), (std::vector<std::string>{"backup-000000000030.zip", "backup-000000000020.zip"}));

  // A file put there by hand sorts first and counts among those kept, but the new one stays too.
  write_file(backups() / "zzz.zip", "by hand");
  // With keep at 0 the expected listing still holds two archives: zzz.zip, first by name, and the
  // archive just written at 40; the archives at 30 and 20 are removed.
  settings.backup_keep = 0;
  world_.save(settings);
  ASSERT_TRUE(create_save_backup(FixedClock(40)));
  EXPECT_EQ(names(), (std::vector<std::string>{"zzz.zip", "backup-000000000040.zip"}));
}

TEST_F(Backups, WithoutASettingTenArchivesAreKept) {
  write_file(dolphin() / "GC" / "a.gci", "a");
  // Eleven backups at seconds 1 to 11 with no backup_keep set: only the archive at 1 is pruned, so
  // the oldest one left is the archive at 2.
  for (std::int64_t t = 1; t <= 11; ++t) ASSERT_TRUE(create_save_backup(FixedClock(t)));
  auto listed = list_backup_files(backups());
  ASSERT_EQ(listed.size(), 10u);
  EXPECT_EQ(listed.back().name, "backup-000000000002.zip");
}

TEST_F(Backups, AFailedArchiveLeavesNothingBehind) {
  auto folder = world_.root() / "out";
  // A folder already holds the archive's final name, so the last step of writing fails after the
  // archive itself has been written.
  fs::create_directories(folder / "backup.zip");  // the rename onto a folder fails
  write_file(world_.root() / "save.sav", "x");
  auto written = write_backup_archive(folder / "backup.zip", {world_.root() / "save.sav"}, 0);
  EXPECT_FALSE(written);
  std::vector<fs::path> left;
  for (auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename());
  // Only the folder that blocked the rename remains: the half-written temporary archive has been
  // removed.
  EXPECT_EQ(left, std::vector<fs::path>{"backup.zip"});
}

TEST_F(Backups, AnUnreadableFileKeepsItsPositionEmpty) {
  auto a = write_file(world_.root() / "s" / "a.sav", "a");
  // b.sav does not exist, so it cannot be read; the count holds only the two files written.
  auto b = world_.root() / "s" / "b.sav";  // never written
  auto c = write_file(world_.root() / "s" / "c.sav", "c");
  auto count = write_backup_archive(world_.root() / "x.zip", {a, b, c}, 0);
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 2u);
  auto listed = entries(world_.root() / "x.zip");
  // Two saved files plus the manifest. The missing file's index, 1, is skipped rather than reused,
  // so c.sav keeps files/2.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].first, "files/0/a.sav");
  EXPECT_EQ(listed[1].first, "files/2/c.sav");
}

TEST(ListBackupFiles, ZipFilesOnlyNewestNameFirstWithSizeAndTime) {
  TempFolder folder;
  write_file(folder / "backup-000000000001.zip", "1");
  write_file(folder / "backup-000000000002.zip", "22");
  write_file(folder / "notes.txt", "");
  // A name that is only the extension, which list_backup_files leaves out even though
  // is_valid_backup_name accepts it.
  write_file(folder / ".zip", "");
  // The extension match is case-sensitive, so upper.ZIP is not listed.
  write_file(folder / "upper.ZIP", "");
  struct utimbuf times {
    1234, 1234
  };
  ::utime((folder / "backup-000000000002.zip").c_str(), &times);
  auto listed = list_backup_files(folder.path());
  ASSERT_EQ(listed.size(), 2u);
  // A BackupInfo is compared field by field: the name, the size in bytes ("22" is 2 bytes) and the
  // modification time.
  EXPECT_EQ(listed[0], (BackupInfo{"backup-000000000002.zip", 2, 1234}));
  EXPECT_EQ(listed[1].name, "backup-000000000001.zip");
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(list_backup_files(folder / "none").empty());
  nlohmann::ordered_json json = listed[0];
  // ordered_json keeps the field order of the conversion: name, size_bytes, created_at.
  EXPECT_EQ(json.dump(), R"({"name":"backup-000000000002.zip","size_bytes":2,"created_at":1234})");
}

TEST_F(Backups, ListingMakesTheFolder) {
  auto listed = list_backups();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE(listed->empty());
  // list_backups creates the backups folder when it is missing, then returns an empty list.
  EXPECT_TRUE(fs::is_directory(backups()));
}

TEST(BackupName, EndsWithZipAndStaysInTheFolder) {
  // Any name ending in lowercase .zip with no separator and no ".." is accepted, even ".zip" alone
  // or a name with a space.
  for (const char* valid : {"backup-000000000001.zip", ".zip", "a b.zip"})
    EXPECT_TRUE(is_valid_backup_name(valid)) << valid;
  // "..zip" is refused for its "..", even though it ends in .zip; backslashes are refused as well
  // as slashes.
  for (const char* invalid : {"backup.ZIP", "a/b.zip", "a\\b.zip", "a..b.zip", "..zip", "backup.zip.txt"})
    EXPECT_FALSE(is_valid_backup_name(invalid)) << invalid;
}

TEST_F(Backups, InvalidNamesAreRefusedBeforeAnyFileIsTouched) {
  EXPECT_EQ(restore_backup("../x.zip").error(), "Nom de sauvegarde invalide");
  EXPECT_EQ(delete_backup("x.ZIP").error(), "Nom de sauvegarde invalide");
  // The name check comes first: neither call creates the backups folder.
  EXPECT_FALSE(fs::exists(backups()));
}

TEST_F(Backups, RestoreKeepsASafetyCopyOfWhatItReplacesAndRecreatesMissingFolders) {
  auto save = write_file(world_.root() / "games" / "Zelda.sav", "before");
  auto card = write_file(dolphin() / "GC" / "USA" / "Card A" / "zelda.gci", "card");
  auto game = world_.game_file("Zelda.nds");
  world_.add_game(game.string(), "ds", "Zelda");
  // The backup at 100 holds Zelda.sav ("before") and zelda.gci ("card").
  ASSERT_TRUE(create_save_backup(FixedClock(100)));

  write_file(save, "after");
  // Removing the whole GC folder checks that a restore recreates every missing folder on a save's
  // path.
  fs::remove_all(dolphin() / "GC");
  auto restored = restore_backup("backup-000000000100.zip");
  ASSERT_TRUE(restored) << restored.error();
  // Two files restored, one of them into folders that no longer existed.
  EXPECT_EQ(*restored, 2u);
  EXPECT_EQ(read_file(save), "before");
  // The file that was replaced, "after", now sits in Zelda.sav.lumavrik-bak.
  EXPECT_EQ(read_file(world_.root() / "games" / "Zelda.sav.lumavrik-bak"), "after");
  EXPECT_EQ(read_file(card), "card");
  // zelda.gci had no file to replace, so no .lumavrik-bak is made for it.
  EXPECT_FALSE(fs::exists(dolphin() / "GC" / "USA" / "Card A" / "zelda.gci.lumavrik-bak"));
  EXPECT_NE(log().find("[INFO] Sauvegarde backup-000000000100.zip restaurée : 2 fichier(s)\n"),
            std::string::npos);

  // Restoring again (a second click, a retry after a crash) changes nothing: the safety copy still
  // holds the save the first restore replaced.
  auto again = restore_backup("backup-000000000100.zip");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 2u);
  EXPECT_EQ(read_file(save), "before");
  // The second restore finds Zelda.sav holding what the first restore wrote, so that write does
  // not overwrite the "after" kept in the .lumavrik-bak.
  EXPECT_EQ(read_file(world_.root() / "games" / "Zelda.sav.lumavrik-bak"), "after");
}

TEST_F(Backups, ARestoreCutShortThenRunAgainLosesNoNewerSave) {
  // Forty saves backed up, then played; a first restore got through the first nine only.
  std::vector<fs::path> saves;
  std::vector<ManifestEntry> manifest;
  std::vector<std::pair<std::string, std::string>> items;
  // Each save holds "newer i" on disk, and its entry in the hand-made archive holds "archived i".
  for (int i = 0; i < 40; ++i) {
    auto save = write_file(dolphin() / "GC" / "USA" / "Card A" / ("save" + std::to_string(i) + ".gci"),
                           "newer " + std::to_string(i));
    saves.push_back(save);
    auto name = "files/" + std::to_string(i) + "/" + save.filename().string();
    items.emplace_back(name, "archived " + std::to_string(i));
    manifest.push_back({name, save.string()});
  }
  items.emplace_back("manifest.json", manifest_of(manifest));
  auto archive = hand_made_archive(world_.root() / "forty.zip", items);
  // Simulates a first restore that got through the first nine saves: each already has its
  // .lumavrik-bak holding the newer save and the archived bytes in place, but no restore record
  // exists.
  for (int i = 0; i < 9; ++i) {
    write_file(fs::path(saves[i]) += ".lumavrik-bak", "newer " + std::to_string(i));
    write_file(saves[i], "archived " + std::to_string(i));
  }

  auto restored = restore_backup_archive(archive);
  ASSERT_TRUE(restored) << restored.error();
  // All forty lines count as restored, including the nine already in place.
  EXPECT_EQ(*restored, 40u);
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read_file(saves[i]), "archived " + std::to_string(i));
    // For the first nine, the .lumavrik-bak must still hold the newer save, not the archived bytes
    // the file held when this restore began.
    EXPECT_EQ(read_file(fs::path(saves[i]) += ".lumavrik-bak"), "newer " + std::to_string(i));
  }
}

TEST_F(Backups, ARestoredSaveKeepsItsPermissionBitsAndItsSafetyCopyToo) {
  auto save = write_file(games() / "Private.sav", "mine");
  // Mode 0600: only the owner may read and write.
  fs::permissions(save, fs::perms::owner_read | fs::perms::owner_write);
  auto archive = hand_made_archive(
      world_.root() / "p.zip", {{"files/0/Private.sav", "archived"},
                                {"manifest.json", manifest_of({{"files/0/Private.sav", save.string()}})}});
  ASSERT_TRUE(restore_backup_archive(archive));
  EXPECT_EQ(read_file(save), "archived");
  // The restored file keeps mode 0600 instead of taking the mode a newly created file would get.
  EXPECT_EQ(testing::file_mode(save), 0600u);
  // The .lumavrik-bak copy gets the same 0600 mode as the save it copies.
  EXPECT_EQ(testing::file_mode(fs::path(save) += ".lumavrik-bak"), 0600u);
}

TEST_F(Backups, ASaveThatIsALinkIsRestoredIntoTheFileItPointsTo) {
  // Saves kept on another drive, linked from beside the game.
  TempFolder other_drive;
  auto real = write_file(other_drive / "saves" / "Mario.sav", "newer");
  auto link = games() / "Mario.sav";
  fs::create_directories(games());
  fs::create_symlink(real, link);
  auto archive = hand_made_archive(world_.root() / "l.zip",
                                   {{"files/0/Mario.sav", "archived"},
                                    {"manifest.json", manifest_of({{"files/0/Mario.sav", link.string()}})}});
  auto restored = restore_backup_archive(archive);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, 1u);
  // The link itself stays a link; the restore writes through it.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), "archived");
  // The .lumavrik-bak is made beside the real file on the other drive, not beside the link in the
  // games folder.
  EXPECT_EQ(read_file(other_drive / "saves" / "Mario.sav.lumavrik-bak"), "newer");
  EXPECT_FALSE(fs::exists(games() / "Mario.sav.lumavrik-bak"));
}

TEST_F(Backups, RestoreFollowsTheManifestAndTheLaterLineForOnePathWins) {
  auto save = write_file(games() / "Game.sav", "mine");
  // The archive lists files/0 before files/1; the manifest names them the other way round.
  auto archive = hand_made_archive(world_.root() / "twice.zip",
                                   {{"files/0/Game.sav", "later line"},
                                    {"files/1/Game.sav", "earlier line"},
                                    {"manifest.json", manifest_of({{"files/1/Game.sav", save.string()},
                                                                   {"files/0/Game.sav", save.string()}})}});
  // Both manifest lines name the same path, so the file is written twice, in manifest order, not
  // in archive order.
  auto restored = restore_backup_archive(archive);
  ASSERT_TRUE(restored) << restored.error();
  // One path was restored, so the count is 1 and not 2.
  EXPECT_EQ(*restored, 1u);
  EXPECT_EQ(read_file(save), "later line");
  // The .lumavrik-bak holds the user's file, "mine", not the "earlier line" written by the first
  // of the two lines.
  EXPECT_EQ(read_file(games() / "Game.sav.lumavrik-bak"), "mine");
}

TEST_F(Backups, FilesThatCouldNotBeRestoredMakeTheAnswerAnErrorThatCountsThem) {
  auto good = games() / "Good.sav";
  auto big = games() / "Big.sav";
  auto copy = games() / "Copy.sav";
  write_file(games() / "Blocked", "a file where a folder should be");
  auto blocked = games() / "Blocked" / "Game.sav";
  auto archive = hand_made_archive(
      world_.root() / "partial.zip",
      {{"files/0/a", "good"},
       {"files/1/b", std::string(2048, 'b')},
       {"files/2/c", "x"},
       {"manifest.json", manifest_of({{"files/0/a", good.string()},
                                      {"files/1/b", big.string()},
                                      {"files/0/a", copy.string()},
                                      {"files/2/c", blocked.string()},
                                      {"files/9/gone", (games() / "Gone.sav").string()}})}});
  // Several lines may name one entry: what a restore writes in all is bounded too.
  auto restored = restore_backup_archive(
      archive, RestoreLimits{.entry_bytes = 1024, .manifest_bytes = 1 << 20, .total_bytes = 6});
  ASSERT_FALSE(restored);
  // The message names the first three failures with their reasons, then counts the rest as "et 1
  // autre(s)".
  EXPECT_EQ(restored.error(), "Restauration incomplète : 1 fichier(s) restauré(s), 4 en échec — " +
                                  big.string() + " : trop volumineux (plus de 1024 octets) ; " +
                                  copy.string() + " : la restauration dépasse 6 octets en tout ; " +
                                  blocked.string() + " : Not a directory (os error 20) ; et 1 autre(s)");
  EXPECT_EQ(read_file(good), "good");
  // A refused file is not created at all, not even as an empty file.
  EXPECT_FALSE(fs::exists(big));
  EXPECT_FALSE(fs::exists(copy));
  // An incomplete restore does not write the success line to the log.
  EXPECT_EQ(log().find("restaurée"), std::string::npos);
}

TEST_F(Backups, TemporaryFilesLeftByAKilledJobAreRemovedByTheNextOne) {
  auto card = write_file(dolphin() / "GC" / "USA" / "Card A" / "zelda.gci", "card");
  auto stale_save = write_file(dolphin() / "GC" / "USA" / "Card A" / "zelda.gci.lumavrik-tmp-Ab3dE9", "half");
  auto stale_copy =
      write_file(dolphin() / "GC" / "USA" / "Card A" / "zelda.gci.lumavrik-bak.lumavrik-tmp-0aZ9yX", "half");
  auto stale_archive =
      write_file(backups() / "backup-000000000050.zip.lumavrik-tmp-Qw3rTy", "half an archive");
  // Nothing follows the marker, which the engine does not take as one of its temporary names, so
  // this file must survive.
  auto mine = write_file(backups() / "notes.lumavrik-tmp-", "not the program's");

  auto count = create_save_backup(FixedClock(100));
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 1u);
  // create_save_backup removes the stale temporary archive in the backups folder.
  EXPECT_FALSE(fs::exists(stale_archive));
  EXPECT_TRUE(fs::exists(mine));
  // The killed restore's files in the save folder are not taken into the new archive.
  for (const auto& [name, content] : entries(backups() / "backup-000000000100.zip"))
    EXPECT_EQ(name.find(".lumavrik-"), std::string::npos) << name;
  // The save folder's leftovers belong to restores: the next restore clears them.
  EXPECT_TRUE(fs::exists(stale_save));
  ASSERT_TRUE(restore_backup("backup-000000000100.zip"));
  EXPECT_FALSE(fs::exists(stale_save));
  EXPECT_FALSE(fs::exists(stale_copy));
  EXPECT_EQ(read_file(card), "card");
  // After both jobs, the only file under the root with the marker in its name is the one the
  // program must not touch.
  EXPECT_EQ(temporaries(world_.root()), std::vector<fs::path>{mine});
}

TEST_F(Backups, ABackupRefusesAFileItsRestoreWouldRefuse) {
  auto small = write_file(world_.root() / "s" / "a.sav", "small");
  // Eleven bytes, one more than the first case's entry_bytes of 10.
  auto large = write_file(world_.root() / "s" / "b.sav", std::string(11, 'b'));
  auto archive = world_.root() / "out" / "backup.zip";
  struct Case {
    std::vector<fs::path> files;
    RestoreLimits limits;
    std::string error;
  };
  // A single byte 0xff is not valid UTF-8, so the file named with it cannot be recorded in a JSON
  // manifest.
  const std::string invalid_name(1, static_cast<char>(0xff));
  auto unreadable_name = write_file(world_.root() / "s" / (invalid_name + ".sav"), "x");
  // Case two: 5 + 11 = 16 bytes in total, more than 15. Case three uses the default limits and
  // fails only on the name.
  const Case cases[] = {
      {{small, large},
       {.entry_bytes = 10},
       "Fichier trop volumineux pour une sauvegarde (plus de 10 octets) : " + large.string()},
      {{small, large},
       {.entry_bytes = 100, .total_bytes = 15},
       "Sauvegarde trop volumineuse (plus de 15 octets en tout)"},
      {{small, unreadable_name},
       {},
       "Chemin illisible (pas en UTF-8), sauvegarde impossible : " +
           (world_.root() / "s" / "\xef\xbf\xbd.sav").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto written = write_backup_archive(archive, c.files, 0, c.limits);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.error);
    // Every refusal leaves no archive at the destination, not even a partial one.
    EXPECT_FALSE(fs::exists(archive));
  }
}

TEST_F(Backups, AnArchiveWithoutManifestChangesNothing) {
  fs::create_directories(backups());
  hand_made_archive(backups() / "bare.zip", {{"files/0/a.sav", "a"}});
  // An archive without manifest.json is refused before anything is written.
  EXPECT_EQ(restore_backup("bare.zip").error(), "Archive invalide : manifeste absent");
  // A missing archive gives the operating system's error text.
  EXPECT_EQ(restore_backup("missing.zip").error(), "No such file or directory (os error 2)");
}

TEST_F(Backups, AHostileArchiveRestoresNothingOutsideTheSaveFolders) {
  TempFolder elsewhere;
  auto outside_target = elsewhere / "bashrc";
  auto good = world_.root() / "games" / "Good.sav";
  auto big = dolphin() / "Wii" / "big.bin";

  // The archive is written outside the backups folder; restore_backup_archive takes any path.
  auto archive = hand_made_archive(
      elsewhere / "hostile.zip",
      {{"files/0/a", "evil"},
       {"files/1/b", "evil"},
       {"files/2/c", "evil"},
       {"files/4/e", std::string(2048, 'b')},
       {"files/5/f", "good"},
       {"manifest.json",
        manifest_of({{"files/0/a", outside_target.string()},
                     {"files/1/b", "relative/Game.sav"},
                     {"files/2/c", (dolphin() / "GC" / ".." / ".." / "escape.sav").string()},
                     {"files/4/e", big.string()},
                     {"files/5/f", good.string()},
                     {"files/9/missing", (world_.root() / "games" / "Missing.sav").string()}})}});
  // Only the entry limit is lowered to 1024 bytes; the manifest limit is raised to 1 MiB.
  auto restored =
      restore_backup_archive(archive, RestoreLimits{.entry_bytes = 1024, .manifest_bytes = 1 << 20});
  ASSERT_FALSE(restored);
  // The error counts only Big's size and Missing.sav's missing entry. The three lines aimed
  // outside the save folders (an outside absolute path, a relative path, and a path climbing out
  // with ..) are not errors; they are skipped and reported as a warning in the log.
  EXPECT_EQ(restored.error(), "Restauration incomplète : 1 fichier(s) restauré(s), 2 en échec — " +
                                  big.string() + " : trop volumineux (plus de 1024 octets) ; " +
                                  (world_.root() / "games" / "Missing.sav").string() +
                                  " : absent de l'archive");
  EXPECT_FALSE(fs::exists(outside_target));
  // dolphin()/GC/../.. leads to root/data, and nothing may be written there.
  EXPECT_FALSE(fs::exists(world_.root() / "data" / "escape.sav"));
  EXPECT_FALSE(fs::exists(big));
  EXPECT_EQ(read_file(good), "good");
  EXPECT_NE(
      log().find("[WARN] Sauvegarde hostile.zip : 1 fichier(s) hors des dossiers de sauvegarde ignoré(s)"),
      std::string::npos)
      << log();
}

TEST_F(Backups, ALinkToAnythingButASaveIsRefusedAndNothingIsWrittenWhereItLeads) {
  const auto home = world_.root() / "home";
  const auto outside = world_.root() / "outside";
  settings::Settings settings;
  settings.folders = {games().string(), (home / "Games").string()};
  world_.save(settings);
  struct Case {
    const char* label;
    // When link equals save, the save file itself is the link; otherwise the link is a folder on
    // the save's path.
    fs::path link;    // the save itself or a folder on its way
    fs::path target;  // what the link names, as written in it
    fs::path save;    // where the manifest says the save was
    fs::path victim;  // where the link leads
  };
  const Case cases[] = {
      {"a DS save linked to a dotfile", games() / "Planted.sav", home / ".profile", games() / "Planted.sav",
       home / ".profile"},
      {"a memory card file linked outside", dolphin() / "GC" / "x.gci", outside / "victim.txt",
       dolphin() / "GC" / "x.gci", outside / "victim.txt"},
      {"a relative link climbing out of the home", home / "Games" / "Climb.sav", "../../outside/notes.txt",
       home / "Games" / "Climb.sav", outside / "notes.txt"},
      {"a save folder linked to a folder that holds no saves", dolphin() / "Wii" / "shared2", home / ".ssh",
       dolphin() / "Wii" / "shared2" / "sys.bin", home / ".ssh" / "sys.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::create_directories(c.link.parent_path());
    if (c.link == c.save) {
      write_file(c.victim, "mine");
      // The victim holds "mine" before the link is made, so the test can prove the restore did not
      // write to it.
      fs::create_symlink(c.target, c.link);
    } else {
      // Relative targets are taken from the current directory here, while a symlink's relative
      // target is resolved from the link's own folder: home/Games/../../outside/notes.txt leads to
      // root/outside/notes.txt.
      fs::create_directories(c.target);
      fs::create_directory_symlink(c.target, c.link);
    }
    auto archive = hand_made_archive(
        world_.root() / "hostile.zip",
        {{"files/0/a", "evil"}, {"manifest.json", manifest_of({{"files/0/a", c.save.string()}})}});
    auto restored = restore_backup_archive(archive);
    ASSERT_FALSE(restored);
    // Each case names where the link leads: the restore resolves the link and refuses because the
    // place reached is no save.
    EXPECT_EQ(restored.error(), "Restauration incomplète : 0 fichier(s) restauré(s), 1 en échec — " +
                                    c.save.string() + " : refusé : lien vers " + c.victim.string() +
                                    ", qui n'est pas une sauvegarde");
    if (c.link == c.save) {
      EXPECT_EQ(read_file(c.victim), "mine");
    } else {
      EXPECT_FALSE(fs::exists(c.victim));
    }
    // No .lumavrik-bak is made either where the link leads or where the save was named.
    EXPECT_FALSE(fs::exists(fs::path(c.victim) += ".lumavrik-bak"));
    EXPECT_FALSE(fs::exists(fs::path(c.save) += ".lumavrik-bak"));
  }
}

TEST_F(Backups, SavesKeptElsewhereThroughLinksAreRestoredThere) {
  TempFolder other_drive;
  struct Case {
    const char* label;
    fs::path link;    // made by the user
    fs::path target;  // on the other drive
    fs::path save;    // where the manifest says the save was
  };
  const Case cases[] = {
      {"the memory cards' folder", dolphin() / "GC", other_drive / "dolphin" / "GC",
       dolphin() / "GC" / "USA" / "Card A" / "zelda.gci"},
      {"the emulator's whole user folder", world_.root() / "data" / "Dolphin", other_drive / "Dolphin",
       world_.root() / "data" / "Dolphin" / "Wii" / "title" / "data.bin"},
      {"a folder of DS games", games() / "DS", other_drive / "ds", games() / "DS" / "Pokemon.sav"},
      {"a save not there yet, in a folder not there yet", games() / "New.sav",
       other_drive / "saves" / "new" / "New.sav", games() / "New.sav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // For a linked folder the real file sits at the same relative place under the target: a GC
    // link and a save at GC/USA/Card A/zelda.gci give other_drive/dolphin/GC/USA/Card A/zelda.gci.
    // For a linked file the target is the real file.
    const auto real = c.link == c.save ? c.target : c.target / c.save.lexically_relative(c.link);
    fs::create_directories(c.link.parent_path());
    if (c.link == c.save) {
      fs::create_symlink(c.target, c.link);
    } else {
      // Only the folder cases get an existing save, "played"; the last case's target and its
      // folder do not exist yet.
      write_file(real, "played");
      fs::create_directory_symlink(c.target, c.link);
    }
    auto archive = hand_made_archive(
        world_.root() / "linked.zip",
        {{"files/0/a", "archived"}, {"manifest.json", manifest_of({{"files/0/a", c.save.string()}})}});
    auto restored = restore_backup_archive(archive);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored, 1u);
    EXPECT_TRUE(fs::is_symlink(c.link));
    // In the last case the restore creates both the missing folder and the file on the other drive
    // through the dangling link.
    EXPECT_EQ(read_file(real), "archived");
    if (c.link != c.save) {
      // A .lumavrik-bak is expected only where a played save was there to be replaced.
      EXPECT_EQ(read_file(fs::path(real) += ".lumavrik-bak"), "played");
    }
  }
}

TEST_F(Backups, WhatABackupOfEachLinkedLayoutTakesItsRestoreWritesBackByteForByte) {
  TempFolder drive;
  const auto more_games = world_.root() / "linked games";
  settings::Settings settings;
  settings.folders = {games().string(), more_games.string()};
  world_.save(settings);
  struct Layout {
    const char* label;
    fs::path link;  // made by the user
    fs::path target;
    fs::path save;                   // as the backup lists it
    std::optional<std::string> game;  // the DS game beside the save, when it is one
  };
  const Layout layouts[] = {
      {"GC, linked to a folder of another name", dolphin() / "GC", drive / "gcsaves",
       dolphin() / "GC" / "USA" / "Card A" / "z.gci", std::nullopt},
      {"Wii", dolphin() / "Wii", drive / "wii-nand", dolphin() / "Wii" / "title" / "00010000" / "data.bin",
       std::nullopt},
      {"StateSaves", dolphin() / "StateSaves", drive / "states", dolphin() / "StateSaves" / "GALE01.s01",
       std::nullopt},
      {"the emulator's whole user folder", world_.root() / "data" / "Dolphin", drive / "dolphin-user",
       world_.root() / "data" / "Dolphin" / "GC" / "MemoryCardA.USA.raw", std::nullopt},
      {"a library folder", more_games, drive / "roms", more_games / "Mario.sav", "Mario.nds"},
      {"a folder of DS games", games() / "DS", drive / "ds", games() / "DS" / "Pokemon.sav", "Pokemon.nds"},
      {"a DS save kept elsewhere", games() / "Link.sav", drive / "ds-saves" / "Link.sav", games() / "Link.sav",
       "Link.nds"},
  };
  std::vector<std::pair<fs::path, std::string>> saved;  // where each save really is, and its bytes
  for (const auto& layout : layouts) {
    // Same rule as in the previous test: for a folder link, the target followed by the save's path
    // relative to the link.
    const auto real = layout.link == layout.save ? layout.target
                                                 : layout.target / layout.save.lexically_relative(layout.link);
    // The label makes each save's bytes distinct, and the explicit length of 4 keeps the NUL,
    // 0xff, carriage return and line feed, checking that the content goes through the archive byte
    // for byte.
    std::string bytes = std::string(layout.label) + std::string("\0\xff\r\n", 4);
    write_file(real, bytes);
    fs::create_directories(layout.link.parent_path());
    if (layout.link == layout.save) {
      fs::create_symlink(layout.target, layout.link);
    } else {
      fs::create_directory_symlink(layout.target, layout.link);
    }
    // A DS save is backed up only when a game beside it is in the library, so each DS layout
    // registers its game.
    if (layout.game) {
      auto game = layout.save.parent_path() / *layout.game;
      // The game may already exist, reached through the linked folder.
      if (!fs::exists(game)) write_file(game, "game");
      world_.add_game(game.string(), "ds", *layout.game);
    }
    saved.emplace_back(real, bytes);
  }
  // Links no restore would follow: a DS save linked to a file that is no save, a memory card file
  // linked out of the linked folder. A backup takes neither.
  auto profile = write_file(drive / "home" / ".profile", "secret");
  fs::create_symlink(profile, games() / "Planted.sav");
  world_.add_game(world_.game_file("Planted.nds").string(), "ds", "Planted");
  auto victim = write_file(drive / "home" / "victim.txt", "victim");
  fs::create_symlink(victim, drive / "gcsaves" / "evil.gci");

  auto count = create_save_backup(FixedClock(1700000000));
  ASSERT_TRUE(count) << count.error();
  // One file per layout, seven in all; the two links added just above add nothing.
  EXPECT_EQ(*count, std::size(layouts));
  const auto archive = backups() / "backup-001700000000.zip";
  for (const auto& [name, content] : entries(archive)) {
    // Neither file reached through the other links may end up in the archive under any entry name.
    EXPECT_NE(content, "secret") << name;
    EXPECT_NE(content, "victim") << name;
  }

  // Every save is changed after the backup, so the restore has something to replace and to copy
  // into a .lumavrik-bak.
  for (const auto& [real, bytes] : saved) write_file(real, "played since");
  auto restored = restore_backup_archive(archive);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, std::size(layouts));
  for (std::size_t i = 0; i < saved.size(); ++i) {
    SCOPED_TRACE(layouts[i].label);
    EXPECT_TRUE(fs::is_symlink(layouts[i].link));
    EXPECT_EQ(read_file(saved[i].first), saved[i].second);
    EXPECT_EQ(read_file(fs::path(saved[i].first) += ".lumavrik-bak"), "played since");
  }
  // The files behind the refused links are untouched by the restore too.
  EXPECT_EQ(read_file(profile), "secret");
  EXPECT_EQ(read_file(victim), "victim");
}

TEST_F(Backups, WithItsRecordLostOrGarbledARestoreKeepsTheUsersSafetyCopyAndTheSaveBesideIt) {
  enum class Damage { Lost, Garbled, KilledAfterKeepingTheSaveBeside };
  struct Case {
    const char* label;
    Damage damage;
  };
  const Case cases[] = {
      {"the record lost", Damage::Lost},
      {"the record garbled", Damage::Garbled},
      {"a restore killed once it kept the save beside the safety copy", Damage::KilledAfterKeepingTheSaveBeside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto save = write_file(games() / "Zelda.sav", "user U2");
    const auto safety = games() / "Zelda.sav.lumavrik-bak";
    const auto beside = games() / "Zelda.sav.2.lumavrik-bak";
    auto archive_of = [&](const std::string& label, const std::string& content) {
      return hand_made_archive(world_.root() / (label + ".zip"),
                               {{"files/0/Zelda.sav", content},
                                {"manifest.json", manifest_of({{"files/0/Zelda.sav", save.string()}})}});
    };
    auto a = archive_of("a", "archive A");
    auto c_archive = archive_of("c", "archive C");
    // The first restore copies "user U2" into the .lumavrik-bak and records that Zelda.sav now
    // holds what a restore wrote.
    ASSERT_TRUE(restore_backup_archive(c_archive));
    ASSERT_EQ(read_file(safety), "user U2");
    const auto records = world_.data() / "restored-saves";
    switch (c.damage) {
      case Damage::Lost:
        fs::remove_all(records);
        break;
      case Damage::Garbled:
        // Each record is overwritten with bytes that cannot be read back as a record.
        for (const auto& record : fs::directory_iterator(records)) write_file(record.path(), "\x01garbage");
        break;
      case Damage::KilledAfterKeepingTheSaveBeside:
        // As a kill leaves it after the copy beside, before the record and the save are written.
        fs::remove_all(records);
        write_file(beside, "archive C");
        break;
    }

    // With no usable record, Zelda.sav ("archive C") cannot be known as a restore's, so it is kept
    // as Zelda.sav.2.lumavrik-bak instead of overwriting the user's "user U2". In the killed case
    // that copy already exists with the same bytes, so no .3 is made.
    auto restored = restore_backup_archive(a);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(read_file(save), "archive A");
    EXPECT_EQ(read_file(safety), "user U2");
    EXPECT_EQ(read_file(beside), "archive C");
    EXPECT_FALSE(fs::exists(games() / "Zelda.sav.3.lumavrik-bak"));
    // The record is whole again: what A wrote is known as a restore's.
    ASSERT_TRUE(restore_backup_archive(c_archive));
    EXPECT_EQ(read_file(safety), "user U2");
    EXPECT_FALSE(fs::exists(games() / "Zelda.sav.3.lumavrik-bak"));

    // Removes the save, both copies and the records so the next case starts from the same state.
    for (const auto& file : {save, safety, beside}) fs::remove(file);
    fs::remove_all(records);
  }
}

TEST_F(Backups, TheRecordsOfSavesThatAreGoneArePruned) {
  auto archive_for = [&](const fs::path& save, const std::string& content) {
    // Each archive is named after the save and its content, for example Kept-A.zip, so the
    // archives do not overwrite one another.
    return hand_made_archive(world_.root() / (save.stem().string() + "-" + content + ".zip"),
                             {{"files/0/a", content},
                              {"manifest.json", manifest_of({{"files/0/a", save.string()}})}});
  };
  const auto gone = games() / "Gone.sav", kept = games() / "Kept.sav";
  ASSERT_TRUE(restore_backup_archive(archive_for(gone, "A")));
  ASSERT_TRUE(restore_backup_archive(archive_for(kept, "A")));
  const auto records = world_.data() / "restored-saves";
  auto count = [&] { return std::distance(fs::directory_iterator(records), fs::directory_iterator()); };
  // One record per restored save: two after Gone.sav and Kept.sav.
  ASSERT_EQ(count(), 2);
  fs::remove(gone);
  write_file(kept, "played");
  // Kept.sav held "played", so this restore writes it into the .lumavrik-bak; it also drops the
  // record for Gone.sav, which no longer exists.
  ASSERT_TRUE(restore_backup_archive(archive_for(kept, "A")));
  EXPECT_EQ(count(), 1);
  // The one left is the kept save's: what the restore wrote there is still known as a restore's.
  ASSERT_TRUE(restore_backup_archive(archive_for(kept, "B")));
  EXPECT_EQ(read_file(fs::path(kept) += ".lumavrik-bak"), "played");
  // No .2 copy: the record still marks Kept.sav's content, "A", as a restore's, so B replaces it
  // without keeping it aside.
  EXPECT_FALSE(fs::exists(games() / "Kept.sav.2.lumavrik-bak"));
}

TEST_F(Backups, TheTotalLimitCountsEveryLineThatWritesAnEntry) {
  const std::string content(1000, 'x');
  const fs::path one = games() / "One.sav", two = games() / "Two.sav", three = games() / "Three.sav";
  auto archive = hand_made_archive(world_.root() / "lines.zip",
                                   {{"files/0/a", content},
                                    {"manifest.json", manifest_of({{"files/0/a", one.string()},
                                                                   {"files/0/a", two.string()},
                                                                   {"files/0/a", three.string()}})}});
  // Each of the three lines writes the same 1000-byte entry: 1000, then 2000, then 3000, which
  // passes 2500, so Three.sav is refused.
  auto restored = restore_backup_archive(archive, RestoreLimits{.total_bytes = 2500});
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), "Restauration incomplète : 2 fichier(s) restauré(s), 1 en échec — " +
                                  three.string() + " : la restauration dépasse 2500 octets en tout");
  EXPECT_EQ(read_file(one), content);
  EXPECT_EQ(read_file(two), content);
  EXPECT_FALSE(fs::exists(three));
  // The refused write leaves no temporary file in the games folder.
  EXPECT_TRUE(temporaries(games()).empty());
}

TEST_F(Backups, ASecondArchiveRestoredAfterAFirstKeepsTheUsersOwnSaveAside) {
  auto save = write_file(games() / "Zelda.sav", "played 1");
  auto safety = games() / "Zelda.sav.lumavrik-bak";
  auto archive_of = [&](const std::string& label, const std::string& content) {
    return hand_made_archive(world_.root() / (label + ".zip"),
                             {{"files/0/Zelda.sav", content},
                              {"manifest.json", manifest_of({{"files/0/Zelda.sav", save.string()}})}});
  };
  auto a = archive_of("a", "archive A");
  auto b = archive_of("b", "archive B");
  struct Step {
    std::string played;  // what the user's game wrote before the restore, if anything
    fs::path archive;
    std::string safety;  // the safety copy after it
  };
  // Each step is what the user played before the restore, the archive restored, and what the
  // .lumavrik-bak must hold afterwards.
  const Step steps[] = {
      {"", a, "played 1"},
      {"", b, "played 1"},  // the file held what A wrote: the user's save stays aside
      {"", a, "played 1"},
      {"played 2", b, "played 2"},  // played on since: that save is now the user's newest
      {"", a, "played 2"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.archive.filename().string() + " after \"" + step.played + "\"");
    if (!step.played.empty()) write_file(save, step.played);
    auto restored = restore_backup_archive(step.archive);
    ASSERT_TRUE(restored) << restored.error();
    // Whatever was on disk, the save always ends up with the restored archive's content.
    EXPECT_EQ(read_file(save), step.archive == a ? "archive A" : "archive B");
    EXPECT_EQ(read_file(safety), step.safety);
  }
}

TEST_F(Backups, ARestoreGoesOnWhenItCannotKeepItsRecordOfWhatItWrote) {
  // A file where the program keeps what restores wrote: the record is lost, never the restore.
  write_file(world_.data() / "restored-saves", "in the way");
  auto save = write_file(games() / "Zelda.sav", "played");
  auto archive = hand_made_archive(world_.root() / "a.zip",
                                   {{"files/0/Zelda.sav", "archived"},
                                    {"manifest.json", manifest_of({{"files/0/Zelda.sav", save.string()}})}});
  auto restored = restore_backup_archive(archive);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(read_file(save), "archived");
  // The restore still writes the save and keeps the replaced file in a .lumavrik-bak.
  EXPECT_EQ(read_file(games() / "Zelda.sav.lumavrik-bak"), "played");
}

TEST_F(Backups, OneEntryNamedOnSeveralLinesIsRestoredToEachOfThem) {
  const fs::path one = games() / "One.sav", two = games() / "Two.sav", card = dolphin() / "GC" / "x.gci",
                 three = games() / "Three.sav", four = games() / "Four.sav";
  auto archive = hand_made_archive(world_.root() / "shared.zip",
                                   {{"files/0/a", "shared"},
                                    {"files/1/b", "alone"},
                                    {"manifest.json", manifest_of({{"files/0/a", one.string()},
                                                                   {"files/0/a", two.string()},
                                                                   {"files/0/a", card.string()},
                                                                   {"files/1/b", three.string()},
                                                                   {"files/0/a", four.string()}})}});
  // files/0/a is named on four lines and files/1/b on one, among them a Dolphin memory card, so
  // one entry feeds saves of both kinds.
  auto restored = restore_backup_archive(archive);
  ASSERT_TRUE(restored) << restored.error();
  // The count is per line restored, five, not per archive entry, two.
  EXPECT_EQ(*restored, 5u);
  for (const auto& file : {one, two, card, four}) EXPECT_EQ(read_file(file), "shared") << file;
  EXPECT_EQ(read_file(three), "alone");
}

TEST_F(Backups, RestoreWritesOnlyDsSavesAndFilesInsideTheEmulatorsSaveFolders) {
  auto portable = world_.root() / "apps" / "Dolphin-x64";
  settings::Settings settings;
  // A portable Dolphin: with dolphin_path set, the User folder beside that path counts as a
  // Dolphin user folder.
  settings.dolphin_path = (portable / "Dolphin").string();
  world_.save(settings);
  const auto config = world_.root() / "config";
  struct Case {
    fs::path original;
    bool restored;
  };
  // The same settings object is saved again, so dolphin_path stays set; the trailing separator on
  // "more games/" must not stop files inside it from matching.
  settings.folders = {games().string(), (world_.root() / "more games" / "").string()};
  world_.save(settings);
  const Case cases[] = {
      {games() / "GAME.SAV", true},
      {games() / "Pokémon" / "game.dsv", true},
      {world_.root() / "more games" / "game.Duc", true},
      {games() / "game.sav.txt", false},
      // A DS save is put back only inside a library folder, where backups take them from.
      {world_.root() / "anywhere" / "game.sav", false},
      {world_.root() / "home" / ".config" / "autostart" / "new-folder" / "x.sav", false},
      {world_.root() / "games-old" / "game.sav", false},
      {dolphin() / "Wii" / "title" / "00010000" / "data.bin", true},
      {dolphin() / "StateSaves" / "GALE01.s01", true},
      {config / "Dolphin Emulator" / "GC" / "MemoryCardA.USA.raw", true},
      {world_.root() / "data" / "Dolphin" / "GC" / "x.gci", true},
      {portable / "User" / "Wii" / "shared2" / "sys.bin", true},
      {dolphin() / "Config" / "Dolphin.ini", false},
      {dolphin() / "GCX" / "x.gci", false},
      {dolphin() / "GC", false},
      {world_.root() / "home" / ".bashrc", false},
  };
  std::vector<std::pair<std::string, std::string>> items;
  std::vector<ManifestEntry> manifest;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each case gets its own entry, files/<i>/f, all with the content "restored".
    auto name = "files/" + std::to_string(i) + "/f";
    items.emplace_back(name, "restored");
    manifest.push_back({name, cases[i].original.string()});
  }
  items.emplace_back("manifest.json", manifest_of(manifest));
  auto archive = hand_made_archive(world_.root() / "table.zip", items);
  auto restored = restore_backup_archive(archive);
  ASSERT_TRUE(restored) << restored.error();
  std::size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.original.string());
    // A refused line leaves nothing at its path, so is_regular_file tells whether the line was
    // written.
    EXPECT_EQ(fs::is_regular_file(c.original), c.restored);
    // The bool adds 1 for each case expected to be restored and 0 otherwise.
    expected += c.restored;
  }
  // Refused lines are skipped without failing the call: the answer is a success with the count of
  // restored lines.
  EXPECT_EQ(*restored, expected);
}

TEST_F(Backups, SomethingThatIsNoFileIsLeftAloneAndSaidSo) {
  // A folder stands where the save should be: it cannot be copied aside, so it is not replaced.
  auto blocked = world_.root() / "games" / "Blocked.sav";
  fs::create_directories(blocked);
  auto archive = hand_made_archive(
      world_.root() / "b.zip",
      {{"files/0/x", "x"}, {"manifest.json", manifest_of({{"files/0/x", blocked.string()}})}});
  auto restored = restore_backup_archive(archive);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), "Restauration incomplète : 0 fichier(s) restauré(s), 1 en échec — " +
                                  blocked.string() + " : Ce chemin n'est pas un fichier");
  // The folder at the save's path is left in place with nothing written into it.
  EXPECT_TRUE(fs::is_directory(blocked));
}

TEST_F(Backups, AnOversizedManifestIsRefused) {
  auto archive =
      hand_made_archive(world_.root() / "m.zip", {{"manifest.json", std::string(100, ' ') + "[]"}});
  // The manifest is 102 bytes, past the limit of 50, so it is refused before being parsed.
  EXPECT_EQ(restore_backup_archive(archive, {.manifest_bytes = 50}).error(),
            "Archive invalide : manifeste trop volumineux");
  // A manifest line without its "original" path makes the restore fail; the message is not
  // checked.
  auto bad = hand_made_archive(world_.root() / "n.zip", {{"manifest.json", R"([{"archive": "x"}])"}});
  EXPECT_FALSE(restore_backup_archive(bad));
}

TEST_F(Backups, DeleteRemovesTheArchiveAndSaysWhenThereIsNone) {
  write_file(backups() / "old.zip", "x");
  ASSERT_TRUE(delete_backup("old.zip"));
  EXPECT_FALSE(fs::exists(backups() / "old.zip"));
  // The second deletion finds no file and returns the operating system's error text.
  auto again = delete_backup("old.zip");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace lumavrik::engines
