// A restore, an emulator update and a backup killed with SIGKILL in the middle of their work, at
// the renames that put their files in place, then run again: every save keeps its newest content
// somewhere, the emulator stays usable, and no temporary file stays behind.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "engines/backups.hpp"
#include "engines/commands.hpp"
#include "engines/engine_world.hpp"
#include "engines/install_commands.hpp"
#include "engines/release_service.hpp"
#include "platform/process.hpp"
#include "platform/zip_archive.hpp"
#include "support/gate.hpp"
#include "support/library_fixture.hpp"
#include "support/scoped_env.hpp"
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
using testing::ScopedEnv;
using testing::write_file;
using testing::ZipBuilder;

constexpr const char* kChild = "CrashSafetyChild.RunsTheWorkItIsGiven";

// What the crash tests ask a child to do, in LUMAVRIK_CRASH_CHILD: "restore:<name>", "backup",
// "update:<system>", "install:<system>" or "start" (the start's cleaning of engine folders). Run
// alone (without it), it does nothing.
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
  } else if (what.starts_with("install:")) {
    auto installed = install_system_engine(std::string(what.substr(8)));
    EXPECT_TRUE(installed) << installed.error();
  } else if (what == "start") {
    auto data = settings::app_data_dir();
    ASSERT_TRUE(data) << data.error();
    (void)remove_engine_leftovers(*data);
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
        name.find(".lumavrik-retired-") != std::string::npos ||
        name.find(".lumavrik-commit-") != std::string::npos ||
        name.find(".lumavrik-lock") != std::string::npos || name == ".lumavrik-install.json")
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

  // What the next start does.
  void start() const { (void)remove_engine_leftovers(world.data()); }

  // The configured executable runs, and says the version its folder's marker names.
  void expect_working(const std::string& system, const std::string& program_words) const {
    auto status = engine_status(system);
    ASSERT_TRUE(status && *status) << system;
    auto path = settings::load_settings()->engine_paths.at(system);
    auto ran = platform::run_captured({.argv = {path}});
    ASSERT_TRUE(ran) << ran.error();
    auto marker = read_file(engines() / folder_of(system) / "lumavrik-version.txt");
    ASSERT_FALSE(marker.empty());
    EXPECT_EQ(ran->stdout_text, program_words + " " + marker.substr(1) + "\n") << "marker " << marker;
  }

  // gb runs what gba's folder holds.
  static std::string folder_of(const std::string& system) { return system == "gb" ? "gba" : system; }

  // The programs of the folder: one release's, never the one it replaced beside it.
  std::size_t programs(const std::string& system) const {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(engines() / system)) {
      auto name = entry.path().filename().string();
      count += name.ends_with(".AppImage") || name.ends_with(".appimage");
    }
    return count;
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
  else if (system == "gba")
    // mGBA, which gb shares: the AppImage named after its release.
    service.publish("mgba-emu/mgba", "v" + version,
                    {{.name = "mGBA-" + version + "-appimage-x64.appimage",
                      .content = "#!/bin/sh\necho mGBA " + version + "\n"},
                     {.name = "mGBA-" + version + "-win64.7z", .content = "win"}});
  else
    // PCSX2: the AppImage itself, named after its release.
    service.publish("PCSX2/pcsx2", "v" + version,
                    {{.name = "pcsx2-v" + version + "-linux-appimage-x64-Qt.AppImage",
                      .content = "#!/bin/sh\necho PCSX2 " + version + "\n"}});
}

const char* program_words(const std::string& system) {
  return system == "ps4" ? "shadPS4" : system == "ps1" ? "DuckStation" : system == "gba" ? "mGBA" : "PCSX2";
}

// Every rename a run of `work` makes, in a child run to its end.
std::vector<RenameCall> renames_of(const std::string& work) {
  auto run = testing::run_and_kill(kChild, {{"LUMAVRIK_CRASH_CHILD", work}},
                                   {.rename = [](const RenameCall&) { return false; }});
  EXPECT_FALSE(run.killed);
  EXPECT_NE(run.how_it_ended, "") << describe(run);
  return run.renames;
}

// The n-th rename of a run (from 0), whatever it moves.
KillPoint at_rename(std::size_t n, KillWhen when) {
  auto seen = std::make_shared<std::size_t>(0);
  return {.rename = [seen, n](const RenameCall&) { return (*seen)++ == n; }, .when = when};
}

TEST(CrashSafety, AnUpdateKilledAtAnyStepLeavesTheFolderAndTheSettingsAgreeingAtTheNextStart) {
  // A renamed AppImage, the same name again, a zip swapped in whole, and an emulator two systems share.
  for (const std::string system : {"ps2", "ps1", "ps4", "gba"}) {
    SCOPED_TRACE(system);
    std::size_t steps = 0;
    {
      EngineWorldWithReleases world;
      publish_release(world.service, system, "0.15.0");
      ASSERT_TRUE(install_system_engine(system));
      publish_release(world.service, system, "0.16.0");
      steps = renames_of("update:" + system).size();
      ASSERT_GE(steps, 3u);
    }
    for (std::size_t n = 0; n < steps; ++n) {
      for (auto when : {KillWhen::BeforeRename, KillWhen::AfterRename}) {
        SCOPED_TRACE(::testing::Message()
                     << "rename " << n << (when == KillWhen::BeforeRename ? " before" : " after"));
        EngineWorldWithReleases world;
        const std::string words = program_words(system);
        publish_release(world.service, system, "0.15.0");
        ASSERT_TRUE(install_system_engine(system));
        write_file(world.engines() / system / "user" / "config.toml", "[General]\n");
        publish_release(world.service, system, "0.16.0");

        auto run =
            testing::run_and_kill(kChild, {{"LUMAVRIK_CRASH_CHILD", "update:" + system}}, at_rename(n, when));
        ASSERT_TRUE(run.killed) << describe(run);
        world.start();
        // Old or new, the engine runs, is shown installed and says the version its marker names; a
        // system sharing it runs the same release.
        world.expect_working(system, words);
        if (system == "gba") {
          world.expect_working("gb", words);
          EXPECT_EQ(settings::load_settings()->engine_paths.at("gb"),
                    settings::load_settings()->engine_paths.at("gba"));
        }
        EXPECT_EQ(world.programs(system), 1u);
        EXPECT_EQ(leftovers(world.world.root()), std::vector<std::string>{});
        EXPECT_EQ(read_file(world.engines() / system / "user" / "config.toml"), "[General]\n");

        // A second click answers at once; an update ends on the new release.
        ASSERT_TRUE(install_system_engine(system));
        ASSERT_TRUE(update_engine(system));
        world.expect_working(system, words);
        EXPECT_EQ(read_file(world.engines() / system / "lumavrik-version.txt"), "v0.16.0");
        EXPECT_EQ(world.programs(system), 1u);
        EXPECT_EQ(leftovers(world.world.root()), std::vector<std::string>{});
      }
    }
  }
}

TEST(CrashSafety, AFirstInstallKilledAtAnyStepIsShownInstalledExactlyWhenItRuns) {
  for (const std::string system : {"ps2", "ps4", "gba"}) {
    SCOPED_TRACE(system);
    std::size_t steps = 0;
    {
      EngineWorldWithReleases world;
      publish_release(world.service, system, "0.15.0");
      steps = renames_of("install:" + system).size();
      ASSERT_GE(steps, 3u);
    }
    for (std::size_t n = 0; n < steps; ++n) {
      for (auto when : {KillWhen::BeforeRename, KillWhen::AfterRename}) {
        SCOPED_TRACE(::testing::Message()
                     << "rename " << n << (when == KillWhen::BeforeRename ? " before" : " after"));
        EngineWorldWithReleases world;
        publish_release(world.service, system, "0.15.0");
        auto run = testing::run_and_kill(kChild, {{"LUMAVRIK_CRASH_CHILD", "install:" + system}},
                                         at_rename(n, when));
        ASSERT_TRUE(run.killed) << describe(run);
        world.start();
        const bool marked = fs::exists(world.engines() / system / "lumavrik-version.txt");
        auto status = engine_status(system);
        ASSERT_TRUE(status);
        // Installed exactly when the folder holds a release, and then it runs.
        EXPECT_EQ(*status, marked);
        if (marked) world.expect_working(system, program_words(system));
        if (system == "gba") {
          EXPECT_EQ(*engine_status("gb"), marked);
        }
        EXPECT_EQ(leftovers(world.world.root()), std::vector<std::string>{});

        ASSERT_TRUE(install_system_engine(system));
        world.expect_working(system, program_words(system));
        if (system == "gba") world.expect_working("gb", program_words(system));
      }
    }
  }
}

// An engine whose install puts a staging folder beside the engine folder, as the installers do, and
// holds until it is let go.
class HeldInstall final : public Engine {
 public:
  explicit HeldInstall(fs::path staging) : staging_(std::move(staging)) {}
  Result<std::string> install(const fs::path&, PathRule) const override {
    write_file(staging_ / "release.zip.lumavrik-tmp-Q1w2E3", "half a download");
    started.open();
    (void)release.wait();
    return std::string("done");
  }
  Result<ProcessCommand> build_command(const std::string&, const std::string&,
                                       const LaunchOptions&) const override {
    return fail("unused");
  }
  mutable testing::Gate started;
  mutable testing::Gate release;

 private:
  fs::path staging_;
};

TEST(CrashSafety, AnotherProgramsStartLeavesAnInstallUnderWayInAnEngineFolderBothReachAlone) {
  EngineWorld world;
  const fs::path drive = world.root() / "drive";
  fs::create_directories(drive / "ps4");
  fs::create_directories(world.data() / "engines");
  fs::create_directory_symlink(drive / "ps4", world.data() / "engines" / "ps4");
  // A second data folder, whose engines/ps4 leads to the same folder.
  const fs::path other_home = world.root() / "other-data";
  fs::create_directories(other_home / "com.caldrenvoss.lumavrik" / "engines");
  fs::create_directory_symlink(drive / "ps4", other_home / "com.caldrenvoss.lumavrik" / "engines" / "ps4");
  // And what a killed install left there, which nobody holds.
  auto stale = write_file(drive / "ps4.lumavrik-staging-Zz99Yy" / "Shadps4-sdl.AppImage", "half");

  const fs::path staging = drive / "ps4.lumavrik-staging-Ab12Cd";
  HeldInstall held(staging);
  std::thread install(
      [&] { (void)install_into_folder(held, world.data() / "engines" / "ps4", PathRule::Update); });
  ASSERT_TRUE(held.started.wait());

  // The second program starts while the first one's install runs.
  auto run = testing::run_and_kill(
      kChild, {{"LUMAVRIK_CRASH_CHILD", "start"}, {"XDG_DATA_HOME", other_home.string()}},
      {.rename = [](const RenameCall&) { return false; }});
  EXPECT_EQ(run.how_it_ended, "exited with 0") << describe(run);
  EXPECT_EQ(read_file(staging / "release.zip.lumavrik-tmp-Q1w2E3"), "half a download");
  held.release.open();
  install.join();

  // Once it ended, the next start of either program removes what it left.
  auto again = testing::run_and_kill(
      kChild, {{"LUMAVRIK_CRASH_CHILD", "start"}, {"XDG_DATA_HOME", other_home.string()}},
      {.rename = [](const RenameCall&) { return false; }});
  EXPECT_EQ(again.how_it_ended, "exited with 0") << describe(again);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(stale));
}

TEST(CrashSafety, AnotherProgramsUpdateInAnEngineFolderBothReachLeavesThisProgramsEngineInstalled) {
  // gb, sharing mGBA, named the same release, or an mGBA the user chose elsewhere and since removed:
  // that one is not the folder's to mend.
  for (const bool users_own : {false, true}) {
    SCOPED_TRACE(users_own ? "gb the user's own" : "gb the same release");
    EngineWorldWithReleases world;
    const fs::path drive = world.world.root() / "drive" / "gba";
    fs::create_directories(drive);
    fs::create_directories(world.engines());
    fs::create_directory_symlink(drive, world.engines() / "gba");
    // A second program's data folder, whose engines/gba leads to the same folder.
    const fs::path other_home = world.world.root() / "other-data";
    const fs::path other_engines = other_home / "com.caldrenvoss.lumavrik" / "engines";
    fs::create_directories(other_engines);
    fs::create_directory_symlink(drive, other_engines / "gba");
    const std::string own = (world.world.root() / "bin" / "mgba").string();

    publish_release(world.service, "gba", "1.0");
    ASSERT_TRUE(install_system_engine("gba"));
    {
      ScopedEnv other("XDG_DATA_HOME", other_home.string());
      if (users_own) {
        ASSERT_TRUE(settings::update_settings([&](settings::Settings& s) { s.engine_paths["gb"] = own; }));
      }
      ASSERT_TRUE(install_system_engine("gba"));
      ASSERT_EQ(settings::load_settings()->engine_paths.at("gba"),
                (other_engines / "gba" / "mGBA-1.0-appimage-x64.appimage").string());
    }
    // This program's update removes the release its own settings no longer name.
    publish_release(world.service, "gba", "1.1");
    ASSERT_TRUE(update_engine("gba"));
    ASSERT_FALSE(fs::exists(drive / "mGBA-1.0-appimage-x64.appimage"));
    world.expect_working("gba", "mGBA");

    // The other program's next start names the release the folder holds, through its own link.
    ScopedEnv other("XDG_DATA_HOME", other_home.string());
    (void)remove_engine_leftovers(*settings::app_data_dir());
    auto stored = settings::load_settings();
    ASSERT_TRUE(stored) << stored.error();
    const std::string path = stored->engine_paths.at("gba");
    EXPECT_EQ(path, (other_engines / "gba" / "mGBA-1.1-appimage-x64.appimage").string());
    auto status = engine_status("gba");
    ASSERT_TRUE(status);
    EXPECT_TRUE(*status);
    auto ran = platform::run_captured({.argv = {path}});
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->stdout_text, "mGBA 1.1\n");
    EXPECT_EQ(stored->engine_paths.at("gb"), users_own ? own : path);
  }
}

// Run in the child before the program: a mount namespace of its own where the folder `data` names is
// mounted onto itself, which makes it the root of a mount as a drive's folder is.
int mount_onto_itself(void* data) {
  const char* folder = static_cast<const char*>(data);
  constexpr int kNoMount = 77;
  if (::unshare(CLONE_NEWNS) != 0) return kNoMount;
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kNoMount;
  if (::mount(folder, folder, nullptr, MS_BIND, nullptr) != 0) return kNoMount;
  return 0;
}

TEST(CrashSafety, AnEngineFolderThatIsAMountedDriveInstallsAndUpdatesAndSurvivesAKillAtAnyStep) {
  struct Case {
    const char* label;
    bool through_link;
  };
  for (const Case c : {Case{"the folder mounted", false}, Case{"a link to a mounted folder", true}}) {
    SCOPED_TRACE(c.label);
    const std::string system = "ps4";
    std::vector<RenameCall> steps;
    for (std::size_t n = 0; n == 0 || n < steps.size(); ++n) {
      for (auto when : {KillWhen::BeforeRename, KillWhen::AfterRename}) {
        SCOPED_TRACE(::testing::Message()
                     << "rename " << n << (when == KillWhen::BeforeRename ? " before" : " after"));
        EngineWorldWithReleases world;
        fs::path mounted = world.engines() / system;
        fs::create_directories(mounted.parent_path());
        if (c.through_link) {
          mounted = world.world.root() / "drive" / system;
          fs::create_directories(mounted);
          fs::create_directory_symlink(mounted, world.engines() / system);
        } else {
          fs::create_directories(mounted);
        }
        std::string folder = mounted.string();
        auto in_mount = [&](const std::string& work, const KillPoint& point) {
          return testing::run_and_kill(kChild, {{"LUMAVRIK_CRASH_CHILD", work}}, point, mount_onto_itself,
                                       folder.data());
        };
        const KillPoint never{.rename = [](const RenameCall&) { return false; }};

        publish_release(world.service, system, "0.15.0");
        auto installed = in_mount("install:" + system, never);
        if (installed.how_it_ended == "exited with 77") GTEST_SKIP() << "no mount namespace here";
        ASSERT_EQ(installed.how_it_ended, "exited with 0") << describe(installed);
        world.expect_working(system, "shadPS4");
        write_file(mounted / "user" / "config.toml", "[General]\n");

        publish_release(world.service, system, "0.16.0");
        if (steps.empty()) {
          auto whole = in_mount("update:" + system, never);
          ASSERT_EQ(whole.how_it_ended, "exited with 0") << describe(whole);
          steps = whole.renames;
          world.expect_working(system, "shadPS4");
          EXPECT_EQ(read_file(mounted / "lumavrik-version.txt"), "v0.16.0");
          EXPECT_EQ(read_file(mounted / "user" / "config.toml"), "[General]\n");
          EXPECT_EQ(leftovers(world.world.root()), std::vector<std::string>{});
          ASSERT_GE(steps.size(), 3u);
          publish_release(world.service, system, "0.17.0");
        }
        auto run = in_mount("update:" + system, at_rename(n, when));
        ASSERT_TRUE(run.killed) << describe(run);
        // The next start, here without the mount: the same files.
        world.start();
        world.expect_working(system, "shadPS4");
        EXPECT_EQ(read_file(mounted / "user" / "config.toml"), "[General]\n");
        EXPECT_EQ(leftovers(world.world.root()), std::vector<std::string>{});
        EXPECT_EQ(world.programs(system), 1u);
      }
    }
  }
}

}  // namespace
}  // namespace lumavrik::engines
