/*
 * Runs the engine install commands against the ReleaseService fixture and a settings and data
 * world set up by EngineWorld. Each test first seeds stored settings and publishes releases or
 * cans answers. It then calls install_system_engine, install_all_engines, update_engine,
 * check_engine_update, install_into_folder or remove_engine_leftovers. Finally it reads back the
 * settings from disk, the engine folders and the application log. world_ and service_ live for one
 * test, so published releases and saved settings carry from call to call inside a test. Two probe
 * engines take the place of real installers to observe locking: one counts installs running at
 * once, the other blocks until the test lets it go.
 */
#include "engines/install_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>

#include "engines/commands.hpp"
#include "engines/engine_paths.hpp"
#include "engines/engine_world.hpp"
#include "engines/release_service.hpp"
#include "settings/settings_file.hpp"
#include "support/gate.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::engines {
namespace {

namespace fs = std::filesystem;
using testing::CannedResponse;
using testing::EngineWorld;
using testing::read_file;
using testing::RecordingSink;
using testing::ReleaseService;
using testing::write_file;

class InstallCommands : public ::testing::Test {
 protected:
  // Reloads settings from disk rather than using world_, so each check sees what a command
  // actually persisted. A load failure is reported as a test failure, and an empty Settings is
  // returned so the test can go on.
  settings::Settings stored() const {
    auto loaded = settings::load_settings();
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : settings::Settings{};
  }
  // Engine folders sit under the data folder as engines/<system id>, which is where the install
  // commands put each system's files.
  fs::path folder(const std::string& system) const { return world_.data() / "engines" / system; }

  EngineWorld world_;
  ReleaseService service_;
};

// A system whose stored path already leads to a program is answered as installed before anything
// else happens: no release request, no engine folder created and no log line.
TEST_F(InstallCommands, AnInstalledSystemAnswersAtOnceWithoutLogOrRequest) {
  settings::Settings settings;
  settings.engine_paths["ps2"] = world_.fake_emulator("pcsx2").string();
  world_.save(settings);
  ASSERT_TRUE(install_system_engine("ps2"));
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_FALSE(fs::exists(folder("ps2")));
  EXPECT_EQ(world_.app_log_text(), "");
}

// An unknown id fails with its own message. An id without automatic install first creates its
// engine folder and logs the attempt at INFO, then fails with a manual-setup message that is also
// logged at ERROR.
TEST_F(InstallCommands, UnknownAndManualSystemsFailWithTheirMessagesAfterTheFolderIsMade) {
  EXPECT_EQ(install_system_engine("dreamcast64").error(), "Système inconnu");

  auto dolphin = install_system_engine("gamecube_wii");
  ASSERT_FALSE(dolphin);
  EXPECT_EQ(dolphin.error(),
            "Dolphin n'a pas d'installation automatique : configure son chemin dans Paramètres");
  EXPECT_TRUE(fs::is_directory(folder("gamecube_wii")));
  auto log = world_.app_log_text();
  EXPECT_NE(log.find("[INFO] Installation de l'émulateur gamecube_wii\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[ERROR] Dolphin n'a pas d'installation automatique"), std::string::npos) << log;

  auto genesis = install_system_engine("genesis");
  ASSERT_FALSE(genesis);
  EXPECT_TRUE(genesis.error().starts_with("BlastEm n'a pas d'installation automatique")) << genesis.error();
  EXPECT_TRUE(fs::is_directory(folder("genesis")));
}

// Only the gba release is published, yet gb also receives the installed file's path because it
// shares that program and had no path of its own. The marker file records the tag, and
// engine_status then reports gb as present.
TEST_F(InstallCommands, InstallStoresThePathForItsSystemAndTheSharingOnesWithoutAPath) {
  service_.publish("mgba-emu/mgba", "0.10.5",
                   {{.name = "mGBA-0.10.5-appimage-x64.appimage", .content = "x"}});
  ASSERT_TRUE(install_system_engine("gba"));
  auto expected = (folder("gba") / "mGBA-0.10.5-appimage-x64.appimage").string();
  auto settings = stored();
  EXPECT_EQ(settings.engine_paths["gba"], expected);
  EXPECT_EQ(settings.engine_paths["gb"], expected);
  EXPECT_EQ(read_file(folder("gba") / "lumavrik-version.txt"), "0.10.5");
  auto status = engine_status("gb");
  ASSERT_TRUE(status);
  EXPECT_TRUE(*status);
}

// Nothing is published for ps2, so the service answers 404. The error text is both returned and
// written to the log at ERROR level.
TEST_F(InstallCommands, InstallFailuresAreLoggedAndAnswered) {
  auto installed = install_system_engine("ps2");
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("GitHub a refusé la requête : HTTP status 404 Not Found"))
      << installed.error();
  EXPECT_NE(world_.app_log_text().find("[ERROR] GitHub a refusé la requête"), std::string::npos);
}

// Only ps1 holds a working path and only the gba release is published, so the run mixes skipped,
// ok and error outcomes, exactly one per system in the system table's order.
TEST_F(InstallCommands, InstallAllGivesEverySystemOneOutcomeAndAnnouncesEachAttempt) {
  service_.publish("mgba-emu/mgba", "0.10.5", {{.name = "mGBA-x64.AppImage", .content = "x"}});
  settings::Settings settings;
  settings.engine_paths["ps1"] = world_.fake_emulator("duckstation").string();
  world_.save(settings);
  RecordingSink events;

  auto outcomes = install_all_engines(events);
  ASSERT_TRUE(outcomes) << outcomes.error();
  ASSERT_EQ(outcomes->size(), library::kSystemCount);
  // Finds a system's outcome by id. An id that is absent yields a default InstallStatus, which
  // then fails the comparison.
  auto outcome = [&](std::string_view system) {
    for (const auto& o : *outcomes)
      if (o.system == system) return o;
    return InstallStatus{};
  };
  EXPECT_EQ(outcome("ps1"), (InstallStatus{"ps1", "skipped", "déjà installé"}));
  EXPECT_EQ(outcome("gamecube_wii"),
            (InstallStatus{"gamecube_wii", "skipped",
                           "installation manuelle : https://dolphin-emu.org/download/"}));
  EXPECT_EQ(outcome("ps5"), (InstallStatus{"ps5", "skipped", "installation manuelle : https://github.com/"}));
  EXPECT_EQ(outcome("gba"), (InstallStatus{"gba", "ok", "mGBA"}));
  // gb shares gba's program, so once gba succeeded earlier in this run gb is skipped as already
  // installed instead of being downloaded again.
  EXPECT_EQ(outcome("gb"), (InstallStatus{"gb", "skipped", "déjà installé"}));
  // ds has no published release. Its error here carries a quota-or-network prefix, not the plain
  // refusal text that a single install of ps2 returns.
  EXPECT_EQ(outcome("ds").status, "error");
  EXPECT_TRUE(outcome("ds").message.starts_with("GitHub a refusé la requête (quota ou réseau) : "))
      << outcome("ds").message;

  // One "start" before each attempt, then exactly one outcome per system, in table order.
  auto progress = events.named("install-progress");
  std::vector<nlohmann::json> finals;
  for (std::size_t i = 0; i < progress.size(); ++i) {
    const auto& payload = progress[i].payload;
    // A start event must be followed directly by the same system's final event, and that event is
    // never a skip: skipped systems are announced with no start before them.
    if (payload["status"] == "start") {
      ASSERT_LT(i + 1, progress.size());
      EXPECT_EQ(progress[i + 1].payload["system"], payload["system"]);
      EXPECT_NE(progress[i + 1].payload["status"], "skipped");
    } else {
      finals.push_back(payload);
    }
  }
  // Final events are compared with the returned outcomes position by position, so the events and
  // the result follow the same order.
  ASSERT_EQ(finals.size(), library::kSystemCount);
  for (std::size_t i = 0; i < finals.size(); ++i) {
    EXPECT_EQ(finals[i]["system"], (*outcomes)[i].system);
    EXPECT_EQ(finals[i]["message"], (*outcomes)[i].message);
  }
  // The very first event is gamecube_wii's skip, with no start before it, which makes it the first
  // system in table order.
  EXPECT_EQ(progress[0].payload,
            (nlohmann::json{{"system", "gamecube_wii"},
                            {"status", "skipped"},
                            {"message", "installation manuelle : https://dolphin-emu.org/download/"}}));
}

TEST_F(InstallCommands, InstallAllTriesASharedEmulatorAgainAfterAFailureAndSkipsItAfterASuccess) {
  // gb keeps a stale path of its own, so it is not filled by gba's install.
  settings::Settings settings;
  settings.engine_paths["gb"] = (world_.root() / "gone" / "mgba").string();
  world_.save(settings);
  service_.publish("mgba-emu/mgba", "1", {{.name = "mGBA.AppImage", .content = "x"}});
  RecordingSink events;
  auto first = install_all_engines(events);
  ASSERT_TRUE(first);
  // Outcomes are indexed by table position, the same index that system_by_id returns.
  EXPECT_EQ((*first)[library::system_by_id("gb").value()],
            (InstallStatus{"gb", "skipped", "partagé avec un autre système"}));
  // The sharing skip writes nothing, so gb's own stale path stays in the settings.
  EXPECT_EQ(stored().engine_paths["gb"], (world_.root() / "gone" / "mgba").string());

  // Both fail now: gb makes its own attempt.
  fs::remove(folder("gba") / "mGBA.AppImage");
  // Removing the installed file leaves gba's stored path dead, so gba is tried again and the
  // canned 500 fails it. With no success to share, gb is not skipped and makes its own attempt,
  // which fails the same way.
  service_.respond(ReleaseService::release_path("mgba-emu/mgba"), CannedResponse{.status = 500});
  auto second = install_all_engines(events);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)[library::system_by_id("gba").value()].status, "error");
  EXPECT_EQ((*second)[library::system_by_id("gb").value()].status, "error");
}

// Each case installs release 1 of gba, may point gb at a separate program, then updates to release
// 2. gb moves to the new file only when its path was the replaced one; otherwise the user's choice
// stays.
TEST_F(InstallCommands, AnUpdateTakesTheSharingSystemsThatRanTheReplacedReleaseAndKeepsAPathChosenElsewhere) {
  struct Case {
    const char* label;
    std::string gb;  // gb's path before the update; empty: the one the install gave it
    bool follows;
  };
  const std::string own = (world_.root() / "bin" / "mgba-qt").string();
  const Case cases[] = {
      {"gb given the installed release", "", true},
      {"gb given another program by the user", own, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Settings and the gba folder are reset so each case starts from a fresh install, which again
    // fills gb with the installed path.
    world_.save({});
    fs::remove_all(folder("gba"));
    service_.publish("mgba-emu/mgba", "1",
                     {{.name = "mGBA-1-appimage-x64.appimage", .content = "#!/bin/sh\necho one\n"}});
    ASSERT_TRUE(install_system_engine("gba"));
    if (!c.gb.empty()) {
      world_.fake_emulator("mgba-qt");
      // Creates a program through the world, then stores own as gb's path, replacing the path that
      // the install gave gb.
      ASSERT_TRUE(store_engine_path(*library::system_by_id("gb"), c.gb));
    }
    service_.publish("mgba-emu/mgba", "2",
                     {{.name = "mGBA-2-appimage-x64.appimage", .content = "#!/bin/sh\necho two\n"}});
    ASSERT_TRUE(update_engine("gba"));
    auto settings = stored();
    const auto updated = (folder("gba") / "mGBA-2-appimage-x64.appimage").string();
    EXPECT_EQ(settings.engine_paths["gba"], updated);
    EXPECT_EQ(settings.engine_paths["gb"], c.follows ? updated : own);
    // In both cases gb's stored path leads to an existing program after the update.
    EXPECT_TRUE(*engine_status("gb"));
    EXPECT_NE(world_.app_log_text().find("[INFO] mGBA mis à jour\n"), std::string::npos);
    // Nothing runs the replaced release any more: it is gone.
    EXPECT_FALSE(fs::exists(folder("gba") / "mGBA-1-appimage-x64.appimage"));
  }

  // An update leaves a sharing system without a path as it is.
  world_.save({});
  fs::remove_all(folder("gba"));
  // With settings emptied and the folder gone, the update still succeeds. Unlike an install, it
  // gives gb no path, because gb had none before.
  ASSERT_TRUE(update_engine("gba"));
  EXPECT_EQ(stored().engine_paths.count("gb"), 0u);

  // Engines without automatic install refuse updates with their own message, and an unknown id
  // gets the same message as an install.
  EXPECT_EQ(update_engine("genesis").error(), "Mise à jour automatique indisponible pour cet émulateur");
  EXPECT_EQ(update_engine("nope").error(), "Système inconnu");
}

// Each case installs an old release, adds files the way a user would, then updates. The folder
// must then hold exactly the new executable, the version marker and the user's files.
TEST_F(InstallCommands, AnUpdateDropsTheExecutableItReplacesButNotTheUsersFiles) {
  struct Case {
    const char* system;
    const char* repository;
    const char* old_name;
    const char* new_name;
    std::vector<std::string> left;  // in the folder after the update
  };
  const Case cases[] = {
      {"ps2",
       "PCSX2/pcsx2",
       "pcsx2-v2.4.0-linux-appimage-x64-Qt.AppImage",
       "pcsx2-v2.6.0-linux-appimage-x64-Qt.AppImage",
       {"inis", "lumavrik-version.txt", "pcsx2-v2.6.0-linux-appimage-x64-Qt.AppImage", "portable.txt"}},
      // The same name: the new file takes the old one's place.
      {"ps1",
       "stenzek/duckstation",
       "DuckStation-x64.AppImage",
       "DuckStation-x64.AppImage",
       {"DuckStation-x64.AppImage", "inis", "lumavrik-version.txt", "portable.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.system);
    service_.publish(c.repository, "v1", {{.name = c.old_name, .content = "#!/bin/sh\necho old\n"}});
    ASSERT_TRUE(install_system_engine(c.system));
    // portable.txt and inis/PCSX2.ini play the user's files, which the update must keep with their
    // content unchanged.
    write_file(folder(c.system) / "portable.txt", "");
    write_file(folder(c.system) / "inis" / "PCSX2.ini", "[UI]\n");
    service_.publish(c.repository, "v2", {{.name = c.new_name, .content = "#!/bin/sh\necho new\n"}});
    ASSERT_TRUE(update_engine(c.system));

    std::vector<std::string> left;
    // Lists the folder one level deep and sorts the names so they match the case's expected names,
    // which are written in sorted order.
    for (const auto& entry : fs::directory_iterator(folder(c.system)))
      left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(read_file(folder(c.system) / "inis" / "PCSX2.ini"), "[UI]\n");
    // The stored path must now lead to the new release's content.
    EXPECT_EQ(read_file(stored().engine_paths[c.system]), "#!/bin/sh\necho new\n");
  }
}

// The marker read from the folder is compared for equality with the latest tag, after a trailing
// newline is dropped. Any difference, whether an empty marker or a higher version, counts as an
// update, while a folder with no marker at all reports none.
TEST_F(InstallCommands, CheckComparesTheMarkerWithTheLatestTag) {
  service_.publish("PCSX2/pcsx2", "v2.0", {});
  struct Case {
    std::optional<std::string> marker;
    std::optional<std::string> installed;
    bool update;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {"v2.0\n", "v2.0", false},
      {"", "", true},
      {"v2.1", "v2.1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker.value_or("(no marker)"));
    // The marker is removed before each case, so a case without one really sees none.
    fs::remove(folder("ps2") / "lumavrik-version.txt");
    if (c.marker) write_file(folder("ps2") / "lumavrik-version.txt", *c.marker);
    auto info = check_engine_update("ps2");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->installed, c.installed);
    EXPECT_EQ(info->latest, "v2.0");
    EXPECT_EQ(info->update_available, c.update);
  }
  // An empty installed value serialises as null, and the keys come out in the order shown.
  nlohmann::ordered_json json = EngineUpdateInfo{std::nullopt, "v2.0", false};
  EXPECT_EQ(json.dump(), R"({"installed":null,"latest":"v2.0","update_available":false})");

  EXPECT_EQ(check_engine_update("genesis").error(), "Pas de vérification de mise à jour pour cet émulateur");
  // psp has nothing published, so the check returns the service's 404 text as it stands, without
  // the prefix that the install messages add.
  auto refused = check_engine_update("psp");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("HTTP status 404 Not Found for url")) << refused.error();
}

// An engine whose install waits a little for a second install to join it, and counts how many ran at once.
class OverlapProbe final : public Engine {
 public:
  // Each call registers itself, records the peak, wakes any waiter, then waits up to 300 ms for a
  // second call to join. If two calls are let in together the peak reaches 2; if they are
  // serialised it stays 1, and each call times out on its own.
  Result<std::string> install(const fs::path&, PathRule) const override {
    std::unique_lock hold(lock_);
    int now = ++running_;
    most_ = std::max(most_, now);
    changed_.notify_all();
    changed_.wait_for(hold, std::chrono::milliseconds(300), [&] { return running_ > 1; });
    --running_;
    return std::string("done");
  }
  Result<ProcessCommand> build_command(const std::string&, const std::string&,
                                       const LaunchOptions&) const override {
    return fail("unused");
  }
  int most() const {
    std::lock_guard hold(lock_);
    return most_;
  }

 private:
  // mutable because install and most are const members of the Engine interface yet must change the
  // counters and use the lock.
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  mutable int running_ = 0;
  mutable int most_ = 0;
};

// Two installs into the same folder must run one after the other, while installs into different
// folders may overlap. The probe's peak count shows which of the two happened.
TEST_F(InstallCommands, InstallsIntoOneFolderNeverOverlapButOtherFoldersDo) {
  OverlapProbe same;
  std::thread a([&] { (void)install_into_folder(same, folder("ps2")); });
  std::thread b([&] { (void)install_into_folder(same, folder("ps2")); });
  a.join();
  b.join();
  EXPECT_EQ(same.most(), 1);

  OverlapProbe apart;
  std::thread c([&] { (void)install_into_folder(apart, folder("ps2")); });
  std::thread d([&] { (void)install_into_folder(apart, folder("psp")); });
  c.join();
  d.join();
  EXPECT_EQ(apart.most(), 2);
}

// An engine whose install holds until it is let go.
class HeldInstall final : public Engine {
 public:
  Result<std::string> install(const fs::path&, PathRule) const override {
    // Signals that the install now holds its folder, then blocks until the test opens release.
    started.open();
    (void)release.wait();
    return std::string("done");
  }
  Result<ProcessCommand> build_command(const std::string&, const std::string&,
                                       const LaunchOptions&) const override {
    return fail("unused");
  }
  // Gates the test uses to see that the install has started and to let it finish.
  mutable testing::Gate started;
  mutable testing::Gate release;
};

// Start-up cleaning removes the leftovers of killed installs and puts back a set-aside folder
// whose place is empty. It keeps names that only resemble the program's own, and waits to touch
// anything in a folder whose install is still running.
TEST_F(InstallCommands, StartUpCleaningRemovesOnlyTheProgramsLeftoversAndSparesAnInstallUnderWay) {
  const fs::path engines = world_.data() / "engines";
  const fs::path drive = world_.root() / "drive";
  // What killed installs and updates left: a staging folder of an archive, a partial AppImage, a
  // marker not yet renamed, a folder set aside by an unfinished swap whose place stayed empty, a staging
  // folder beside the folder a link leads to.
  const std::vector<fs::path> leftovers = {
      write_file(engines / "ps1.lumavrik-staging-Ab12Cd" / "DuckStation-x64.AppImage.lumavrik-tmp-Q1w2E3",
                 "half"),
      write_file(engines / "ps2" / "pcsx2-v2.6.0-linux-appimage-x64-Qt.AppImage.lumavrik-tmp-x9Y8z7", "half"),
      write_file(engines / "psp" / "lumavrik-version.txt.lumavrik-tmp-Zz00Zz", "v1"),
      write_file(drive / "ps4.lumavrik-staging-Kk11Ll" / "Shadps4-sdl.AppImage", "half"),
      engines / "ps4.lumavrik-staging-Mm22Nn",
  };
  // The last leftover is an empty staging folder, so it is created as a directory rather than
  // written as a file.
  fs::create_directories(leftovers.back());
  // A retired ds folder with no ds folder beside it: the cleaning should move it back into place.
  write_file(engines / "ds.lumavrik-retired-Zx81Ab" / "melonDS", "installed");
  fs::create_directories(drive / "ps4");
  // engines/ps4 is a link to a folder on the drive, so a staging folder beside the link's target
  // counts as a leftover too.
  fs::create_directory_symlink(drive / "ps4", engines / "ps4");
  // Names the program never makes, whoever made them.
  const std::vector<fs::path> kept = {
      write_file(engines / "ps1" / "notes.lumavrik-tmp-short", "mine"),
      write_file(engines / "ps1.lumavrik-staging-copy" / "a", "mine"),
      write_file(engines / "ps1-old" / "DuckStation-x64.AppImage", "mine"),
      write_file(drive / "ps4-backup.lumavrik-staging-Kk11Ll" / "a", "mine"),
  };
  // And an install of ps2 under way: its folder is its own until it ends.
  HeldInstall held;
  std::thread install([&] { (void)install_into_folder(held, folder("ps2")); });
  // Waits until the held install has started, so the cleaning below runs while the ps2 folder is
  // taken.
  ASSERT_TRUE(held.started.wait());

  // The first pass returns 1 and the second returns 0, although both remove leftovers, so the
  // count is not the number of removed files.
  EXPECT_EQ(remove_engine_leftovers(world_.data()), 1u);
  for (const auto& leftover : leftovers)
    EXPECT_EQ(fs::exists(leftover), leftover.string().find("/ps2/") != std::string::npos) << leftover;
  EXPECT_EQ(read_file(folder("ds") / "melonDS"), "installed");
  EXPECT_FALSE(fs::exists(engines / "ds.lumavrik-retired-Zx81Ab"));
  for (const auto& mine : kept) EXPECT_TRUE(fs::exists(mine)) << mine;

  held.release.open();
  install.join();
  // Once the install has ended, a second pass removes the ps2 leftover as well and still spares
  // the look-alike names.
  EXPECT_EQ(remove_engine_leftovers(world_.data()), 0u);
  for (const auto& leftover : leftovers) EXPECT_FALSE(fs::exists(leftover)) << leftover;
  for (const auto& mine : kept) EXPECT_TRUE(fs::exists(mine)) << mine;
}

}  // namespace
}  // namespace lumavrik::engines
