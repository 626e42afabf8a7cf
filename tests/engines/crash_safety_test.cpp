// A restore, an emulator update and a backup killed with SIGKILL in the middle of their work, at
// the renames that put their files in place, then run again: every save keeps its newest content
// somewhere, the emulator stays usable, and no temporary file stays behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "engines/backups.hpp"
#include "engines/commands.hpp"
#include "engines/engine_world.hpp"
#include "engines/install_commands.hpp"
#include "engines/release_service.hpp"
#include "platform/process.hpp"
#include "platform/zip_archive.hpp"
#include "support/library_fixture.hpp"
#include "support/traced_child.hpp"
#include "support/zip_builder.hpp"

namespace lumavrik::engines {
namespace {

namespace fs = std::filesystem;
using library_fixture::FixedClock;
using testing::EngineWorld;
using testing::KillPoint;
using testing::KillWhen;
using testing::read_file;
using testing::ReleaseService;
using testing::RenameCall;
using testing::write_file;
using testing::ZipBuilder;

constexpr const char* kChild = "CrashSafetyChild.RunsTheWorkItIsGiven";

// What the crash tests ask a child to do, in LUMAVRIK_CRASH_CHILD: "restore:<name>", "backup" or
// "update:<system>". Run alone (without it), it does nothing.
TEST(CrashSafetyChild, RunsTheWorkItIsGiven) {
  const char* work = std::getenv("LUMAVRIK_CRASH_CHILD");
  if (!work) GTEST_SKIP() << "run by the crash tests in a child process of their own";
  std::string_view what(work);
  if (what.starts_with("restore:")) {
    auto restored = restore_backup(std::string(what.substr(8)));
    EXPECT_TRUE(restored) << restored.error();
  } else if (what == "backup") {
    auto count = create_save_backup();
    EXPECT_TRUE(count) << count.error();
  } else if (what.starts_with("update:")) {
    auto updated = update_engine(std::string(what.substr(7)));
    EXPECT_TRUE(updated) << updated.error();
  } else {
    FAIL() << "unknown work: " << what;
  }
}

// A rename whose destination ends with `suffix` ("/name" also matches a bare "name", as a rename
// made relative to a folder's descriptor gives it).
bool renames_to(const RenameCall& call, const std::string& suffix) {
  return ("/" + call.to).ends_with(suffix);
}

KillPoint before_rename_to(std::string suffix) {
  return {.rename = [suffix](const RenameCall& call) { return renames_to(call, suffix); },
          .when = KillWhen::BeforeRename};
}

KillPoint after_rename_to(std::string suffix) {
  return {.rename = [suffix](const RenameCall& call) { return renames_to(call, suffix); },
          .when = KillWhen::AfterRename};
}

// Every file below `root` that bears one of the program's temporary or staging names.
std::vector<std::string> leftovers(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    auto name = entry.path().filename().string();
    if (name.find(".lumavrik-tmp-") != std::string::npos ||
        name.find(".lumavrik-staging-") != std::string::npos ||
        name.find(".lumavrik-retired-") != std::string::npos)
      found.push_back(entry.path().string());
  }
  return found;
}

std::string describe(const testing::TracedRun& run) {
  std::string text = run.how_it_ended + "\nrenames:";
  for (const auto& call : run.renames) text += "\n  " + call.from + " -> " + call.to;
  return text + "\noutput:\n" + run.output;
}

// Six DS saves beside the library's games and six memory-card saves of the GameCube/Wii emulator,
// backed up, then played on.
class SavesWorld {
 public:
  static constexpr int kSaves = 6;
  static constexpr const char* kBackup = "backup-000000000100.zip";
  static constexpr const char* kOtherBackup = "backup-000000000200.zip";

  SavesWorld() {
    settings::Settings settings;
    settings.folders = {games().string()};
    world_.save(settings);
    for (int i = 0; i < kSaves; ++i) {
      auto game = world_.game_file("Game" + std::to_string(i) + ".nds");
      world_.add_game(game.string(), "ds", "Game " + std::to_string(i));
      saves_.push_back(write_file(games() / ("Game" + std::to_string(i) + ".sav"), backed_up(0, i)));
      saves_.push_back(write_file(card() / ("save" + std::to_string(i) + ".gci"), backed_up(1, i)));
    }
    auto count = create_save_backup(FixedClock(100));
    EXPECT_TRUE(count && *count == 2 * kSaves) << (count ? "" : count.error());
    for (std::size_t i = 0; i < saves_.size(); ++i) write_file(saves_[i], played(i));
  }

  // A second backup of other contents; the saves then hold what was played before it.
  void make_other_backup() {
    for (std::size_t i = 0; i < saves_.size(); ++i) write_file(saves_[i], other(i));
    auto count = create_save_backup(FixedClock(200));
    EXPECT_TRUE(count && *count == 2 * kSaves) << (count ? "" : count.error());
    for (std::size_t i = 0; i < saves_.size(); ++i) write_file(saves_[i], played(i));
  }

  fs::path root() const { return world_.root(); }
  fs::path games() const { return world_.root() / "games"; }
  fs::path card() const { return world_.root() / "data" / "dolphin-emu" / "GC" / "USA" / "Card A"; }
  fs::path backups() const { return world_.data() / "backups"; }

  // Each save's newest content is still the save itself or its safety copy.
  void expect_newest_content_kept() const {
    for (std::size_t i = 0; i < saves_.size(); ++i) {
      SCOPED_TRACE(saves_[i].string());
      auto safety = fs::path(saves_[i]) += ".lumavrik-bak";
      EXPECT_TRUE(read_file(saves_[i]) == played(i) || read_file(safety) == played(i))
          << "save: " << read_file(saves_[i]) << ", safety copy: " << read_file(safety);
    }
  }

  // Restored to the backup (or to the other one), the played content in the safety copy.
  void expect_restored(const char* backup = kBackup) const {
    for (std::size_t i = 0; i < saves_.size(); ++i) {
      SCOPED_TRACE(saves_[i].string());
      EXPECT_EQ(read_file(saves_[i]), backup == kBackup ? backed_up(i % 2, i / 2) : other(i));
      EXPECT_EQ(read_file(fs::path(saves_[i]) += ".lumavrik-bak"), played(i));
    }
  }

 private:
  static std::string backed_up(int kind, int i) {
    return "backed up " + std::to_string(kind) + "/" + std::to_string(i);
  }
  static std::string played(std::size_t i) { return "played " + std::to_string(i); }
  static std::string other(std::size_t i) { return "other " + std::to_string(i); }

  EngineWorld world_;
  std::vector<fs::path> saves_;  // DS and memory card, alternately
};

TEST(CrashSafety, ARestoreKilledMidwayThenRunAgainKeepsEverySavesNewestContent) {
  // The restore goes through the memory cards first (their paths sort first), then the DS saves.
  struct Case {
    const char* label;
    KillPoint point;
  };
  const Case cases[] = {
      {"between two files", after_rename_to("/save2.gci")},
      {"a safety copy written, not yet in place", before_rename_to("/save4.gci.lumavrik-bak")},
      {"a save's new content written, not yet in place", before_rename_to("/Game2.sav")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SavesWorld saves;
    auto run = testing::run_and_kill(
        kChild, {{"LUMAVRIK_CRASH_CHILD", std::string("restore:") + SavesWorld::kBackup}}, c.point);
    ASSERT_TRUE(run.killed) << describe(run);
    saves.expect_newest_content_kept();

    // Run again, and once more as a second click would.
    for (int again = 0; again < 2; ++again) {
      auto restored = restore_backup(SavesWorld::kBackup);
      ASSERT_TRUE(restored) << restored.error();
      EXPECT_EQ(*restored, 2u * SavesWorld::kSaves);
    }
    saves.expect_restored();
    EXPECT_EQ(leftovers(saves.root()), std::vector<std::string>{});
  }
}

TEST(CrashSafety, ASecondArchiveRestoredOverTheFirstKeepsThePlayedSavesInTheSafetyCopiesThroughAKill) {
  // The first restore put the played saves aside; the second replaces only what the first wrote.
  struct Case {
    const char* label;
    KillPoint point;
  };
  const Case cases[] = {
      {"between two files", after_rename_to("/save2.gci")},
      {"a save's new content written, not yet in place", before_rename_to("/Game2.sav")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SavesWorld saves;
    saves.make_other_backup();
    ASSERT_TRUE(restore_backup(SavesWorld::kBackup));
    saves.expect_restored();
    auto run = testing::run_and_kill(
        kChild, {{"LUMAVRIK_CRASH_CHILD", std::string("restore:") + SavesWorld::kOtherBackup}}, c.point);
    ASSERT_TRUE(run.killed) << describe(run);
    saves.expect_newest_content_kept();

    auto restored = restore_backup(SavesWorld::kOtherBackup);
    ASSERT_TRUE(restored) << restored.error();
    saves.expect_restored(SavesWorld::kOtherBackup);
    EXPECT_EQ(leftovers(saves.root()), std::vector<std::string>{});
  }
}

TEST(CrashSafety, WithoutItsRecordsARestoreKilledAtEachStepKeepsTheSafetyCopyAndTheSaveBesideIt) {
  // The other backup restored over the played saves, then the record of what it wrote lost: the
  // safety copies hold the played saves, the saves what no record names.
  const KillPoint points[] = {before_rename_to("/Game0.sav.2.lumavrik-bak"),
                              after_rename_to("/Game0.sav.2.lumavrik-bak"), before_rename_to("/Game0.sav")};
  for (const auto& point : points) {
    SCOPED_TRACE(point.when == KillWhen::BeforeRename ? "before a rename" : "after a rename");
    SavesWorld saves;
    saves.make_other_backup();
    auto first = restore_backup(SavesWorld::kOtherBackup);
    ASSERT_TRUE(first) << first.error();
    fs::remove_all(saves.backups().parent_path() / "restored-saves");

    auto run = testing::run_and_kill(
        kChild, {{"LUMAVRIK_CRASH_CHILD", std::string("restore:") + SavesWorld::kBackup}}, point);
    ASSERT_TRUE(run.reached) << describe(run);
    saves.expect_newest_content_kept();
    auto again = restore_backup(SavesWorld::kBackup);
    ASSERT_TRUE(again) << again.error();
    saves.expect_restored();
    EXPECT_EQ(read_file(saves.games() / "Game0.sav.2.lumavrik-bak"), "other 0");
    EXPECT_FALSE(fs::exists(saves.games() / "Game0.sav.3.lumavrik-bak"));
    EXPECT_TRUE(leftovers(saves.root()).empty());
  }
}

TEST(CrashSafety, ALinkPutOnASavesWayWhileARestoreRunsIsNotFollowed) {
  // The restore is held as it puts its first save in place, every save already checked; then a
  // save, or the DS saves' folder, becomes a link to the user's files.
  struct Case {
    const char* label;
    std::function<void(const SavesWorld&)> swap;
  };
  const Case cases[] = {
      {"a save replaced by a link",
       [](const SavesWorld& saves) {
         fs::remove(saves.games() / "Game3.sav");
         fs::create_symlink(saves.root() / "home" / ".profile", saves.games() / "Game3.sav");
       }},
      {"the saves' folder replaced by a link",
       [](const SavesWorld& saves) {
         fs::rename(saves.games(), saves.root() / "games-moved");
         fs::create_symlink(saves.root() / "home", saves.games());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SavesWorld saves;
    auto profile = write_file(saves.root() / "home" / ".profile", "mine");
    KillPoint point = before_rename_to("/save0.gci");
    point.kill = false;
    point.meanwhile = [&] { c.swap(saves); };
    auto run = testing::run_and_kill(
        kChild, {{"LUMAVRIK_CRASH_CHILD", std::string("restore:") + SavesWorld::kBackup}}, point);
    ASSERT_TRUE(run.reached) << describe(run);
    EXPECT_NE(run.output.find("refusé : un lien est apparu sur son chemin"), std::string::npos) << run.output;
    EXPECT_EQ(read_file(profile), "mine");
    std::vector<std::string> home;
    for (const auto& entry : fs::directory_iterator(saves.root() / "home"))
      home.push_back(entry.path().filename().string());
    EXPECT_EQ(home, std::vector<std::string>{".profile"});
  }
}

TEST(CrashSafety, ABackupKilledBeforeItsArchiveIsWholeLeavesNoArchiveAndNoTemporaryFile) {
  SavesWorld saves;
  // A restore killed with a memory card's new content written beside it, not yet in place.
  auto restore =
      testing::run_and_kill(kChild, {{"LUMAVRIK_CRASH_CHILD", std::string("restore:") + SavesWorld::kBackup}},
                            before_rename_to("/save1.gci"));
  ASSERT_TRUE(restore.killed) << describe(restore);
  // Then a backup killed with its archive written, not yet renamed.
  auto backup = testing::run_and_kill(
      kChild, {{"LUMAVRIK_CRASH_CHILD", "backup"}},
      {.rename = [](const RenameCall& call) { return call.to.find("/backups/backup-") != std::string::npos; },
       .when = KillWhen::BeforeRename});
  ASSERT_TRUE(backup.killed) << describe(backup);
  auto listed = list_backup_files(saves.backups());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, SavesWorld::kBackup);
  saves.expect_newest_content_kept();

  // The backup again: whole, and holding saves only.
  auto count = create_save_backup(FixedClock(200));
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 2u * SavesWorld::kSaves);
  auto reader = platform::ZipReader::open(saves.backups() / "backup-000000000200.zip");
  ASSERT_TRUE(reader) << reader.error();
  while (true) {
    auto entry = reader->next();
    ASSERT_TRUE(entry) << entry.error();
    if (!*entry) break;
    EXPECT_EQ((*entry)->name.find(".lumavrik-"), std::string::npos) << (*entry)->name;
  }
  EXPECT_EQ(leftovers(saves.backups()), std::vector<std::string>{});

  // The restore again clears what the killed one left.
  auto restored = restore_backup(SavesWorld::kBackup);
  ASSERT_TRUE(restored) << restored.error();
  saves.expect_restored();
  EXPECT_EQ(leftovers(saves.root()), std::vector<std::string>{});
}

// An emulator installed from its release service, updated by a child that is killed.
class EngineWorldWithReleases {
 public:
  EngineWorld world;
  ReleaseService service;

  fs::path engines() const { return world.data() / "engines"; }

  // The configured executable runs, and says the version its folder's marker names.
  void expect_working(const std::string& system, const std::string& program_words) const {
    auto status = engine_status(system);
    ASSERT_TRUE(status && *status) << system;
    auto path = settings::load_settings()->engine_paths.at(system);
    auto ran = platform::run_captured({.argv = {path}});
    ASSERT_TRUE(ran) << ran.error();
    auto marker = read_file(engines() / system / "lumavrik-version.txt");
    ASSERT_FALSE(marker.empty());
    EXPECT_EQ(ran->stdout_text, program_words + " " + marker.substr(1) + "\n") << "marker " << marker;
  }
};

std::string shadps4_release(const std::string& version) {
  return ZipBuilder()
      .file("Shadps4-sdl.AppImage", "#!/bin/sh\necho shadPS4 " + version + "\n", 0755)
      .file("docs/" + version + ".txt", std::string(256 * 1024, 'v'))
      .bytes();
}

// How each emulator publishes its Linux build.
void publish_release(ReleaseService& service, const std::string& system, const std::string& version) {
  if (system == "ps4")
    // shadPS4: a zip, unpacked into a staging folder and swapped in whole.
    service.publish("shadps4-emu/shadPS4", "v" + version,
                    {{.name = "shadps4-linux-sdl-" + version + ".zip", .content = shadps4_release(version)},
                     {.name = "shadps4-win64-sdl-" + version + ".zip", .content = "win"}});
  else if (system == "ps1")
    // DuckStation: the AppImage itself, under the same name for every release.
    service.publish(
        "stenzek/duckstation", "v" + version,
        {{.name = "DuckStation-x64.AppImage", .content = "#!/bin/sh\necho DuckStation " + version + "\n"},
         {.name = "DuckStation-x64-SSE2.AppImage", .content = "sse2"},
         {.name = "duckstation-windows-x64-release.zip", .content = "win"}});
  else
    // PCSX2: the AppImage itself, named after its release.
    service.publish("PCSX2/pcsx2", "v" + version,
                    {{.name = "pcsx2-v" + version + "-linux-appimage-x64-Qt.AppImage",
                      .content = "#!/bin/sh\necho PCSX2 " + version + "\n"}});
}

const char* program_words(const std::string& system) {
  return system == "ps4" ? "shadPS4" : system == "ps1" ? "DuckStation" : "PCSX2";
}

TEST(CrashSafety, AnUpdateKilledMidwayLeavesAWorkingEmulatorAndTheNextOneCleansUp) {
  struct Case {
    const char* label;
    const char* system;
    KillPoint point;
    // Whether the configured emulator still runs after the kill. When it does not, it is not counted
    // as installed either, and an install puts it right.
    bool working = true;
  };
  const Case cases[] = {
      {"unpacked, marker not yet written", "ps4", before_rename_to("/lumavrik-version.txt")},
      {"swapped in, the old release not yet removed", "ps4", after_rename_to("/engines/ps4")},
      {"an AppImage downloaded, not yet in place", "ps1", before_rename_to("/DuckStation-x64.AppImage")},
      {"an AppImage in place, its marker not yet written", "ps1",
       after_rename_to("/DuckStation-x64.AppImage")},
      {"an AppImage and its marker written, not yet swapped in", "ps1", before_rename_to("/engines/ps1")},
      {"an AppImage swapped in", "ps1", after_rename_to("/engines/ps1")},
      // The old release's AppImage went with the swap; the settings still name it.
      {"a renamed AppImage swapped in, its path not yet stored", "ps2", after_rename_to("/engines/ps2"),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EngineWorldWithReleases world;
    const std::string system = c.system;
    const std::string words = program_words(system);
    publish_release(world.service, system, "0.15.0");
    ASSERT_TRUE(install_system_engine(system));
    write_file(world.engines() / system / "user" / "config.toml", "[General]\n");
    publish_release(world.service, system, "0.16.0");

    auto run = testing::run_and_kill(kChild, {{"LUMAVRIK_CRASH_CHILD", "update:" + system}}, c.point);
    ASSERT_TRUE(run.killed) << describe(run);
    if (c.working) {
      world.expect_working(system, words);
    } else {
      auto status = engine_status(system);
      ASSERT_TRUE(status);
      EXPECT_FALSE(*status);
    }
    // A first install or a second click answers at once when what is there works, and installs
    // again when it does not.
    ASSERT_TRUE(install_system_engine(system));
    world.expect_working(system, words);

    ASSERT_TRUE(update_engine(system));
    world.expect_working(system, words);
    EXPECT_EQ(read_file(world.engines() / system / "lumavrik-version.txt"), "v0.16.0");
    EXPECT_EQ(read_file(world.engines() / system / "user" / "config.toml"), "[General]\n");
    EXPECT_EQ(leftovers(world.engines()), std::vector<std::string>{});
    // One release in the folder: no program of the one it replaced.
    std::size_t programs = 0;
    for (const auto& entry : fs::directory_iterator(world.engines() / system))
      programs += entry.path().extension() == ".AppImage";
    EXPECT_EQ(programs, 1u);
  }
}

}  // namespace
}  // namespace lumavrik::engines
