/*
 * Tests the release installers against the ReleaseService fixture. The generic installer fetches a
 * repository's latest release, chooses an AppImage or zip asset for the platform, checks any
 * digest, downloads within a size limit, unpacks, and finds the executable. install_melonds does
 * the same with its own asset profiles, mandatory digests and messages. An install records the
 * release tag in lumavrik-version.txt. An update is prepared beside the engine folder and swapped
 * in, keeping the user's files, and the helpers beside and names_in check that no staging or
 * temporary names remain. finish_install and remove_install_leftovers are tested for clearing what
 * an update replaced or a killed install left.
 */
#include "engines/installers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engines/engine_paths.hpp"
#include "engines/release_service.hpp"
#include "settings/settings_file.hpp"
#include "support/temp_folders.hpp"
#include "support/zip_builder.hpp"

namespace lumavrik::engines {
namespace {

namespace fs = std::filesystem;
using testing::CannedResponse;
using testing::digest_of;
using testing::file_mode;
using testing::read_file;
using testing::ReleaseService;
using testing::TempFolder;
using testing::write_file;
using testing::ZipBuilder;

// Returns the system table row for an id, the spec the installers take.
const library::SystemSpec& row(std::string_view id) {
  return library::system_table()[*library::system_by_id(id)];
}

// Reads the tag an install wrote into the engine folder.
std::string version_marker(const fs::path& folder) {
  return read_file(folder / "lumavrik-version.txt");
}

// The names in the folder that holds the engine folder: the engine folder itself and whatever an
// install left beside it.
std::vector<std::string> beside(const fs::path& engine_folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(engine_folder.parent_path()))
    names.push_back(entry.path().filename().string());
  // Sorted so comparisons do not depend on the order in which the directory is read.
  std::sort(names.begin(), names.end());
  return names;
}

// shadPS4's Linux release: a zip of its build job's folder, holding the one AppImage.
std::string shadps4_zip(const std::string& version) {
  // The AppImage's script prints the version, so a test can tell releases apart by the installed
  // file's content.
  return ZipBuilder().file("Shadps4-sdl.AppImage", "#!/bin/sh\necho shadPS4 " + version + "\n", 0755).bytes();
}

class GenericInstaller : public ::testing::Test {
 protected:
  // Installs the given system's row into target_, which is the engines/ps2 folder whatever system
  // is passed.
  Result<std::string> install(std::string_view system = "ps2", GenericInstallOptions options = {}) {
    return install_from_github_release(row(system), target_, options);
  }

  ReleaseService service_;
  TempFolder temp_;
  // Declared after temp_, so temp_ is already constructed when this path is built from it.
  fs::path target_ = temp_ / "engines" / "ps2";
};

// Of two assets, only the Linux AppImage is chosen. It is saved under its published name with mode
// 0755, its digest is checked, and the tag is written as the marker.
TEST_F(GenericInstaller, StoresAnAppImageUnderItsPublishedNameRunnableWithTheReleaseTag) {
  const std::string program = "#!/bin/sh\necho pcsx2\n";
  service_.publish("PCSX2/pcsx2", "v2.2.0",
                   {{.name = "pcsx2-v2.2.0-windows-x64-Qt.zip", .content = "zip"},
                    {.name = "pcsx2-v2.2.0-linux-appimage-x64-Qt.AppImage",
                     .content = program,
                     .digest = digest_of(program)}});
  auto installed = install();
  ASSERT_TRUE(installed) << installed.error();
  auto file = target_ / "pcsx2-v2.2.0-linux-appimage-x64-Qt.AppImage";
  EXPECT_EQ(*installed, file.string());
  EXPECT_EQ(read_file(file), program);
  EXPECT_EQ(file_mode(file), 0755u);
  EXPECT_EQ(version_marker(target_), "v2.2.0");
  // Only the chosen file was fetched.
  EXPECT_EQ(service_.count("/assets/"), 1u);
}

// The genesis row has no repository, so the installer fails with the manual-install message before
// contacting the service.
TEST_F(GenericInstaller, ARowWithoutRepositoryFailsAtOnceWithoutARequest) {
  auto installed = install("genesis");
  ASSERT_FALSE(installed);
  EXPECT_EQ(
      installed.error(),
      "BlastEm n'a pas d'installation automatique : télécharge-le depuis https://www.retrodev.com/blastem/ "
      "puis configure son chemin");
  EXPECT_TRUE(service_.requests().empty());
}

// Only an absent digest goes unchecked. A present digest must be "sha256:" followed by 64 hex
// digits, in either case, equal to the content's hash. A wrong hash, a missing digit, an
// upper-case prefix, another algorithm, a trailing newline or an empty string all get the same
// refusal, and no folder is left.
TEST_F(GenericInstaller, ADigestThatIsThereIsCheckedAndOnlyAMissingOneGoesUnchecked) {
  const std::string program = "#!/bin/sh\necho pcsx2\n";
  const std::string hex = sha256_hex(program);
  std::string upper = hex;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string refused = "Empreinte SHA-256 de PCSX2 invalide : installation refusée";
  struct Case {
    std::optional<std::string> digest;
    bool installs;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {"sha256:" + hex, true},
      {"sha256:" + upper, true},
      {"sha256:" + sha256_hex("original"), false},
      {"sha256:" + hex.substr(1), false},
      {"SHA256:" + sha256_hex("original"), false},
      {"SHA256:" + hex, false},
      {"sha512:" + hex + hex, false},
      {"sha256:" + hex + "\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digest.value_or("(none)"));
    // Each case gets its own folder, so a refusal can be checked by that folder's absence.
    TempFolder temp;
    service_.publish("PCSX2/pcsx2", "v2",
                     {{.name = "pcsx2.AppImage", .content = program, .digest = c.digest}});
    auto installed = install_from_github_release(row("ps2"), temp / "ps2");
    if (c.installs) {
      EXPECT_TRUE(installed) << installed.error();
    } else {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error(), refused);
      EXPECT_FALSE(fs::exists(temp / "ps2"));
    }
  }
}

TEST_F(GenericInstaller, AnAppImageNameThatIsNoPlainFileNameIsRefused) {
  // Names holding a forward or backward separator are not taken as installable assets. The result
  // is the no-asset error, with nothing written outside the target or into it.
  for (const char* name : {"../../evil.AppImage", "sub\\evil.AppImage"}) {
    SCOPED_TRACE(name);
    service_.publish("PCSX2/pcsx2", "v2", {{.name = name, .content = "x"}});
    auto installed = install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(
        installed.error(),
        "Aucun fichier d'installation automatique (zip/AppImage) pour PCSX2 sur linux : télécharge-le depuis "
        "https://pcsx2.net/downloads/");
  }
  EXPECT_FALSE(fs::exists(temp_ / "evil.AppImage"));
  EXPECT_FALSE(fs::exists(target_));
}

// A zip's tree is unpacked as it stands. The executable is found below a subfolder and given mode
// 0755, although the archive stored it as 0644.
TEST_F(GenericInstaller, AZipIsUnpackedAndItsExecutableFoundInASubFolder) {
  auto zip =
      ZipBuilder().file("PCSX2-1.0/pcsx2-qt", "#!/bin/sh\n", 0644).file("PCSX2-1.0/resources/a", "a").bytes();
  service_.publish("PCSX2/pcsx2", "v1.0", {{.name = "pcsx2-linux-x64.zip", .content = zip}});
  auto installed = install();
  ASSERT_TRUE(installed) << installed.error();
  auto executable = target_ / "PCSX2-1.0" / "pcsx2-qt";
  EXPECT_EQ(*installed, executable.string());
  EXPECT_EQ(file_mode(executable), 0755u);
  EXPECT_EQ(read_file(target_ / "PCSX2-1.0" / "resources" / "a"), "a");
  EXPECT_EQ(version_marker(target_), "v1.0");
}

// The second release's folder lands beside the first release's, and the returned path leads to the
// new executable, not to the older one still in place.
TEST_F(GenericInstaller, AnUpdateKeepsOldFilesAndFindsTheNewExecutableNotALeftover) {
  service_.publish(
      "PCSX2/pcsx2", "v1.0",
      {{.name = "pcsx2-linux.zip", .content = ZipBuilder().file("PCSX2-1.0/pcsx2", "one").bytes()}});
  ASSERT_TRUE(install());
  service_.publish(
      "PCSX2/pcsx2", "v2.0",
      {{.name = "pcsx2-linux.zip", .content = ZipBuilder().file("PCSX2-2.0/pcsx2", "two").bytes()}});
  auto updated = install();
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(read_file(*updated), "two");
  EXPECT_EQ(read_file(target_ / "PCSX2-1.0" / "pcsx2"), "one");
  EXPECT_EQ(version_marker(target_), "v2.0");
}

// When no executable is found, the unpacked files are discarded: the target folder exists but is
// empty, and no staging folder remains beside it.
TEST_F(GenericInstaller, AZipWithoutTheExecutableLeavesTheFolderAsItWas) {
  service_.publish("PCSX2/pcsx2", "v1",
                   {{.name = "pcsx2-linux.zip", .content = ZipBuilder().file("readme.txt", "r").bytes()}});
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            "Archive extraite mais exécutable de PCSX2 introuvable — la structure de la release a peut-être "
            "changé");
  EXPECT_TRUE(fs::is_empty(target_));
  EXPECT_EQ(beside(target_), std::vector<std::string>{"ps2"});
}

// The Linux zip is picked from among the per-OS zips, and the AppImage inside it becomes the
// executable.
TEST_F(GenericInstaller, ShadPs4sZipOfOneAppImageInstallsThatAppImage) {
  service_.publish("shadps4-emu/shadPS4", "v0.16.0",
                   {{.name = "shadps4-linux-sdl-0.16.0.zip", .content = shadps4_zip("0.16.0")},
                    {.name = "shadps4-macos-sdl-0.16.0.zip", .content = "mac"},
                    {.name = "shadps4-win64-sdl-0.16.0.zip", .content = "win"}});
  auto installed = install_from_github_release(row("ps4"), temp_ / "ps4");
  ASSERT_TRUE(installed) << installed.error();
  auto executable = temp_ / "ps4" / "Shadps4-sdl.AppImage";
  EXPECT_EQ(*installed, executable.string());
  EXPECT_EQ(file_mode(executable), 0755u);
  EXPECT_EQ(version_marker(temp_ / "ps4"), "v0.16.0");
}

// An update of a zip release is unpacked elsewhere and swapped in whole. A user folder, a relative
// symlink and a file that only the old release had all remain, and nothing is left beside the
// folder.
TEST_F(GenericInstaller, AnUpdateIsSwappedInWholeAndKeepsWhatTheUserPutInTheFolder) {
  const auto folder = temp_ / "engines" / "ps4";
  service_.publish("shadps4-emu/shadPS4", "v0.15.0",
                   {{.name = "shadps4-linux-sdl-0.15.0.zip",
                     .content = ZipBuilder()
                                    .file("Shadps4-sdl.AppImage", "#!/bin/sh\necho 0.15\n", 0755)
                                    .file("old-only.txt", "from 0.15")
                                    .bytes()}});
  ASSERT_TRUE(install_from_github_release(row("ps4"), folder));
  // shadPS4 keeps its settings and saves in a "user" folder beside the program when there is one.
  write_file(folder / "user" / "config.toml", "[General]\n");
  // A relative link, which must come through the swap as a link with its text unchanged.
  fs::create_symlink("user/config.toml", folder / "config-link");

  service_.publish("shadps4-emu/shadPS4", "v0.16.0",
                   {{.name = "shadps4-linux-sdl-0.16.0.zip", .content = shadps4_zip("0.16.0")}});
  auto updated = install_from_github_release(row("ps4"), folder);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(read_file(*updated), "#!/bin/sh\necho shadPS4 0.16.0\n");
  EXPECT_EQ(read_file(folder / "user" / "config.toml"), "[General]\n");
  EXPECT_EQ(fs::read_symlink(folder / "config-link"), "user/config.toml");
  EXPECT_EQ(read_file(folder / "old-only.txt"), "from 0.15");
  EXPECT_EQ(version_marker(folder), "v0.16.0");
  EXPECT_EQ(beside(folder), std::vector<std::string>{"ps4"});
  // The folder swapped in has the mode of one made in place.
  EXPECT_EQ(file_mode(folder), file_mode(folder.parent_path()));
}

// The second release unpacks to more than the 32 KiB unpack_limit, so it is refused and the first
// release's files and marker stay. The message gives the limit in whole MiB: 32 * 1024 bytes
// divided by 1024 * 1024 prints as 0.
TEST_F(GenericInstaller, AnArchiveThatUnpacksPastTheLimitLeavesNothingBehind) {
  service_.publish("PCSX2/pcsx2", "v1",
                   {{.name = "pcsx2-linux.zip", .content = ZipBuilder().file("PCSX2/pcsx2", "one").bytes()}});
  ASSERT_TRUE(install("ps2", {.unpack_limit = 32 * 1024}));
  auto zip =
      ZipBuilder().file("PCSX2/pcsx2", "two").file("PCSX2/zeros.bin", std::string(64 * 1024, '\0')).bytes();
  service_.publish("PCSX2/pcsx2", "v2", {{.name = "pcsx2-linux.zip", .content = zip}});
  auto installed = install("ps2", {.unpack_limit = 32 * 1024});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Archive trop volumineuse une fois décompressée (plus de 0 Mio)");
  EXPECT_EQ(read_file(target_ / "PCSX2" / "pcsx2"), "one");
  EXPECT_FALSE(fs::exists(target_ / "PCSX2" / "zeros.bin"));
  EXPECT_EQ(version_marker(target_), "v1");
  EXPECT_EQ(beside(target_), std::vector<std::string>{"ps2"});
}

// A partial AppImage and a marker carrying the program's temporary suffix, and a ps2 staging
// folder, are cleared by the next install plus finish_install. A name whose suffix has another
// form, and a staging folder named for ps2x, stay untouched.
TEST_F(GenericInstaller, WhatAKilledInstallLeftIsRemovedByTheNextOne) {
  service_.publish("PCSX2/pcsx2", "v2",
                   {{.name = "pcsx2-v2.2.0-linux-appimage-x64-Qt.AppImage", .content = "#!/bin/sh\n"}});
  write_file(target_ / "pcsx2-v2.2.0-linux-appimage-x64-Qt.AppImage.lumavrik-tmp-Ab12Cd", "half an AppImage");
  write_file(target_ / "lumavrik-version.txt.lumavrik-tmp-x9Y8z7", "v2");
  write_file(temp_ / "engines" / "ps2.lumavrik-staging-Q1w2E3" / "PCSX2" / "pcsx2", "half a release");
  // Not the program's own names: never touched.
  write_file(target_ / "notes.lumavrik-tmp-short", "mine");
  write_file(temp_ / "engines" / "ps2x.lumavrik-staging-Q1w2E3" / "a", "another engine's");
  ASSERT_TRUE(install());
  ASSERT_TRUE(finish_install(target_));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(target_)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"lumavrik-version.txt", "notes.lumavrik-tmp-short",
                                            "pcsx2-v2.2.0-linux-appimage-x64-Qt.AppImage"}));
  EXPECT_EQ(beside(target_), (std::vector<std::string>{"ps2", "ps2x.lumavrik-staging-Q1w2E3"}));
}

// Names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Sorted so comparisons do not depend on directory order.
  std::sort(names.begin(), names.end());
  return names;
}

// The engine folder is a symlink, absolute in one case and relative in the other. Install and
// update must happen in the folder the link leads to, keep the link with its text unchanged, and
// leave nothing staged beside either the link or its target.
TEST_F(GenericInstaller, AnUpdateThroughALinkedEngineFolderHappensWhereTheLinkLeads) {
  // Emulators kept on another drive, engines/<system> a link to their folder there.
  struct Case {
    const char* system;
    const char* repository;
    std::function<std::vector<testing::ReleaseAsset>(const std::string& version)> assets;
    const char* executable;
    bool relative_link;
  };
  const Case cases[] = {
      {"ps4", "shadps4-emu/shadPS4",
       [](const std::string& version) {
         return std::vector<testing::ReleaseAsset>{
             {.name = "shadps4-linux-sdl-" + version + ".zip", .content = shadps4_zip(version)}};
       },
       "Shadps4-sdl.AppImage", false},
      {"ps1", "stenzek/duckstation",
       [](const std::string& version) {
         return std::vector<testing::ReleaseAsset>{
             {.name = "DuckStation-x64.AppImage",
              .content = "#!/bin/sh\necho DuckStation " + version + "\n"}};
       },
       "DuckStation-x64.AppImage", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.system);
    TempFolder temp;
    const fs::path engines = temp / "data" / "engines";
    const fs::path drive = temp / "drive" / "emulators";
    fs::create_directories(engines);
    fs::create_directories(drive / c.system);
    const fs::path link = engines / c.system;
    // The relative form climbs from data/engines back up to the temp root, then down into
    // drive/emulators/<system>.
    const fs::path to = c.relative_link ? fs::path("../../drive/emulators") / c.system : drive / c.system;
    fs::create_directory_symlink(to, link);

    service_.publish(c.repository, "v0.15.0", c.assets("0.15.0"));
    auto installed = install_from_github_release(row(c.system), link);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, (link / c.executable).string());
    // A user file in the link's target folder, which the update must keep.
    write_file(drive / c.system / "user" / "settings.ini", "mine");

    service_.publish(c.repository, "v0.16.0", c.assets("0.16.0"));
    auto updated = install_from_github_release(row(c.system), link);
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(*updated, (link / c.executable).string());
    // The link stays, and leads to the new release beside the user's files.
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), to);
    EXPECT_NE(read_file(drive / c.system / c.executable).find("0.16.0"), std::string::npos);
    EXPECT_EQ(version_marker(drive / c.system), "v0.16.0");
    EXPECT_EQ(read_file(drive / c.system / "user" / "settings.ini"), "mine");
    // Nothing was staged or left beside the link or beside its target.
    EXPECT_EQ(names_in(engines), std::vector<std::string>{c.system});
    EXPECT_EQ(names_in(drive), std::vector<std::string>{c.system});
  }
}

// The archive holds two AppImages, and the one returned is the emulator's, not the room server's.
TEST_F(GenericInstaller, AnArchiveOfAnEmulatorAndItsRoomServerInstallsTheEmulator) {
  const fs::path folder = temp_ / "engines" / "3ds";
  // Azahar 2120's Linux archive, as its build script lays it out (zipped here).
  auto zip = ZipBuilder()
                 .file("azahar-2120.3-linux-appimage/azahar-room.AppImage", "room", 0755)
                 .file("azahar-2120.3-linux-appimage/azahar.AppImage", "emulator", 0755)
                 .file("azahar-2120.3-linux-appimage/dist/azahar.png", "png")
                 .file("azahar-2120.3-linux-appimage/scripting/citra.py", "py")
                 .bytes();
  service_.publish("azahar-emu/azahar", "2120.3",
                   {{.name = "azahar-2120.3-linux-appimage.zip", .content = zip}});
  auto installed = install_from_github_release(row("3ds"), folder);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, (folder / "azahar-2120.3-linux-appimage" / "azahar.AppImage").string());
}

// An archive holding only companion programs is refused. On a first install no marker is written;
// on an update over an installed release the old marker and files stay and none of the new files
// are added.
TEST_F(GenericInstaller, AnArchiveOfCompanionsAloneIsRefusedAndChangesNothing) {
  const fs::path folder = temp_ / "engines" / "3ds";
  const std::string refused =
      "Archive extraite mais exécutable de Azahar / Lime3DS introuvable — la structure de la release a "
      "peut-être changé";
  auto companions = [](const std::string& version) {
    return ZipBuilder()
        .file("azahar-" + version + "-linux-appimage/azahar-room.AppImage", "room", 0755)
        .file("azahar-" + version + "-linux-appimage/azahar-server.AppImage", "server", 0755)
        .bytes();
  };
  // A first install: nothing to install.
  service_.publish("azahar-emu/azahar", "2121.1",
                   {{.name = "azahar-2121.1-linux-appimage.zip", .content = companions("2121.1")}});
  auto first = install_from_github_release(row("3ds"), folder);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), refused);
  EXPECT_FALSE(fs::exists(folder / "lumavrik-version.txt"));

  // Over an installed release: the installed emulator is no program of the new release.
  auto whole = ZipBuilder()
                   .file("azahar-2120.3-linux-appimage/azahar-room.AppImage", "room", 0755)
                   .file("azahar-2120.3-linux-appimage/azahar.AppImage", "emulator", 0755)
                   .bytes();
  service_.publish("azahar-emu/azahar", "2120.3",
                   {{.name = "azahar-2120.3-linux-appimage.zip", .content = whole}});
  ASSERT_TRUE(install_from_github_release(row("3ds"), folder));
  service_.publish("azahar-emu/azahar", "2120.4",
                   {{.name = "azahar-2120.4-linux-appimage.zip", .content = companions("2120.3")}});
  auto update = install_from_github_release(row("3ds"), folder);
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error(), refused);
  EXPECT_EQ(version_marker(folder), "2120.3");
  EXPECT_EQ(read_file(folder / "azahar-2120.3-linux-appimage" / "azahar-room.AppImage"), "room");
  EXPECT_FALSE(fs::exists(folder / "azahar-2120.3-linux-appimage" / "azahar-server.AppImage"));
}

// A retired folder whose engine folder is missing is renamed back into place. If the engine folder
// exists, the retired one is only deleted and the engine folder's content is kept.
TEST(InstallLeftovers, AFolderSetAsideByAnUnfinishedSwapIsPutBackWhenTheEngineFolderIsGone) {
  TempFolder temp;
  auto folder = temp / "engines" / "ps4";
  write_file(temp / "engines" / "ps4.lumavrik-retired-Zx81Ab" / "Shadps4-sdl.AppImage", "installed");
  remove_install_leftovers(folder);
  EXPECT_EQ(read_file(folder / "Shadps4-sdl.AppImage"), "installed");
  EXPECT_EQ(beside(folder), std::vector<std::string>{"ps4"});

  // With the new folder in place, the old one is only removed.
  write_file(temp / "engines" / "ps4.lumavrik-retired-Zx81Ab" / "Shadps4-sdl.AppImage", "older");
  remove_install_leftovers(folder);
  EXPECT_EQ(read_file(folder / "Shadps4-sdl.AppImage"), "installed");
  EXPECT_EQ(beside(folder), std::vector<std::string>{"ps4"});
}

TEST_F(GenericInstaller, AZipClimbingOutFailsWithTheArchiveTextAndWritesNothingOutside) {
  // An entry whose path climbs with .. fails the whole unpack. The error carries the archive's own
  // text, nothing escapes, and even the valid entry is not left in the target.
  auto zip = ZipBuilder().file("pcsx2", "x").file("../../escaped", "evil").bytes();
  service_.publish("PCSX2/pcsx2", "v1", {{.name = "pcsx2-linux.zip", .content = zip}});
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find(".."), std::string::npos) << installed.error();
  EXPECT_FALSE(fs::exists(temp_ / "escaped"));
  EXPECT_FALSE(fs::exists(target_ / "pcsx2"));
}

TEST_F(GenericInstaller, OnWindowsAnAppImageIsNeverChosen) {
  service_.publish("PCSX2/pcsx2", "v1", {{.name = "pcsx2-x86_64.AppImage", .content = "x"}});
  // With the platform set to windows, AppImages are not candidates, so the only asset leads to the
  // no-asset error naming windows.
  auto installed = install("ps2", {.platform = {.os = "windows", .arm = false}});
  ASSERT_FALSE(installed);
  EXPECT_EQ(
      installed.error(),
      "Aucun fichier d'installation automatique (zip/AppImage) pour PCSX2 sur windows : télécharge-le depuis "
      "https://pcsx2.net/downloads/");
}

TEST_F(GenericInstaller, OnWindowsTheExeIsFoundWithoutRegardToCase) {
  // An upper-case .EXE is still taken as the Windows executable.
  service_.publish(
      "PCSX2/pcsx2", "v1",
      {{.name = "pcsx2-windows-x64.zip", .content = ZipBuilder().file("PCSX2/PCSX2-QT.EXE", "x").bytes()}});
  auto installed = install("ps2", {.platform = {.os = "windows", .arm = false}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(installed->ends_with("PCSX2/PCSX2-QT.EXE"));
}

// Each stage's failure has its own message: the release request refused, a release body that is
// not a JSON object, the asset download refused, and a body shorter than its Content-Length.
TEST_F(GenericInstaller, EachFailingStepHasItsOwnWords) {
  const std::string release = ReleaseService::release_path("PCSX2/pcsx2");
  struct Case {
    const char* label;
    CannedResponse release_answer;
    std::optional<CannedResponse> asset_answer;
    std::string expected_start;
  };
  const Case cases[] = {
      {"release refused",
       {.status = 403, .body = "{}"},
       std::nullopt,
       "GitHub a refusé la requête : HTTP status 403 Forbidden for url (http://127.0.0.1:"},
      {"release unreadable",
       {.body = "[]"},
       std::nullopt,
       "Réponse de GitHub illisible : objet JSON attendu"},
      {"download refused",
       {},
       CannedResponse{.status = 404},
       "Téléchargement refusé : HTTP status 404 Not Found"},
      {"download cut short",
       {},
       CannedResponse{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
       "Téléchargement impossible : "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    service_.publish("PCSX2/pcsx2", "v1", {{.name = "pcsx2.AppImage", .content = "x"}});
    // The release is published first in each case, then one path is given a canned answer: the
    // asset's for the download cases, the release's otherwise.
    if (c.asset_answer)
      service_.respond(service_.last_asset_path(), *c.asset_answer);
    else
      service_.respond(release, c.release_answer);
    auto installed = install();
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with(c.expected_start)) << installed.error();
  }
}

TEST_F(GenericInstaller, AnUnreachableServiceIsSaidSo) {
  // Points LUMAVRIK_GITHUB_API at port 1 on the loopback address for this scope, so the connection
  // fails and the unreachable message is returned.
  testing::ScopedEnv nowhere("LUMAVRIK_GITHUB_API", "http://127.0.0.1:1");
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("Impossible de contacter GitHub : ")) << installed.error();
}

// A 64-byte asset under download_limit 64 passes, so the limit is inclusive. An announced
// Content-Length over the default limit is refused from the header alone. With no length
// announced, 65 received bytes over a limit of 64 are refused.
TEST_F(GenericInstaller, TheSizeLimitHoldsOnTheAnnouncedLengthAndOnTheBytesReceived) {
  const std::string too_large = "Fichier anormalement volumineux, installation annulée";
  service_.publish("PCSX2/pcsx2", "v1", {{.name = "pcsx2.AppImage", .content = std::string(64, 'x')}});
  // Exactly the limit passes.
  ASSERT_TRUE(install("ps2", {.download_limit = 64}));

  // Announced above the limit: refused without waiting for a body that never comes.
  service_.respond(service_.last_asset_path(),
                   CannedResponse{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 943718401\r\n\r\n"});
  auto announced = install();
  ASSERT_FALSE(announced);
  EXPECT_EQ(announced.error(), too_large);

  // No length announced: the body itself is counted.
  service_.respond(
      service_.last_asset_path(),
      CannedResponse{.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(65, 'x')});
  auto received = install("ps2", {.download_limit = 64});
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error(), too_large);
}

TEST_F(GenericInstaller, APlainHttpDownloadAddressElsewhereIsNotFetched) {
  // The release names a plain http download address on another host. The installer does not fetch
  // it and reports a download failure.
  service_.respond(ReleaseService::release_path("PCSX2/pcsx2"),
                   CannedResponse{.body = R"({"tag_name": "v1", "assets": [
                       {"name": "pcsx2.AppImage", "browser_download_url": "http://downloads.example/pcsx2.AppImage"}]})"});
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("Téléchargement impossible : ")) << installed.error();
}

TEST_F(GenericInstaller, Ps3IsAskedFromItsLinuxRepository) {
  // ps3's row asks a separate Linux binaries repository, from which the AppImage is installed.
  service_.publish("RPCS3/rpcs3-binaries-linux", "0.0.30",
                   {{.name = "rpcs3-v0.0.30_linux64.AppImage", .content = "x"}});
  auto installed = install_from_github_release(row("ps3"), temp_ / "ps3");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(installed->ends_with("rpcs3-v0.0.30_linux64.AppImage"));
}

class MelonDsInstaller : public ::testing::Test {
 protected:
  // Publishes release 1.0 with a macOS zip plus the given asset and digest, so the profile has to
  // choose between them.
  void publish(const std::string& name, const std::string& zip, std::optional<std::string> digest) {
    service_.publish("melonDS-emu/melonDS", "1.0",
                     {{.name = "melonDS-1.0-macOS-universal.zip", .content = "mac"},
                      {.name = name, .content = zip, .digest = std::move(digest)}});
  }

  // melonDS 1.1's assets as its build workflows name them, each with its digest.
  void publish_release(const std::vector<std::string>& names) {
    // Each zip holds one file whose content is the asset's own name, so a test can read back which
    // asset was installed. appimage assets hold an AppImage, the others a bare melonDS.
    std::vector<testing::ReleaseAsset> assets;
    for (const auto& name : names) {
      std::string zip =
          ZipBuilder()
              .file(name.find("appimage") != std::string::npos ? "melonDS-x86_64.AppImage" : "melonDS", name)
              .bytes();
      assets.push_back({.name = name, .content = zip, .digest = digest_of(zip)});
    }
    service_.publish("melonDS-emu/melonDS", "1.1", assets);
  }

  ReleaseService service_;
  TempFolder temp_;
  fs::path target_ = temp_ / "engines" / "ds";
  std::string zip_ = ZipBuilder().file("melonDS-x86_64.AppImage", "#!/bin/sh\n").bytes();
};

// The first request goes to the repository's latest release. The AppImage inside the zip is
// installed with mode 0755, and tag 1.0 becomes the marker.
TEST_F(MelonDsInstaller, InstallsTheAppImageBuildAfterItsDigestMatched) {
  publish("melonDS-1.0-appimage-x86_64.zip", zip_, digest_of(zip_));
  auto installed = install_melonds(target_, {.profile = kMelonDsLinux});
  ASSERT_TRUE(installed) << installed.error();
  auto executable = target_ / "melonDS-x86_64.AppImage";
  EXPECT_EQ(*installed, executable.string());
  EXPECT_EQ(file_mode(executable), 0755u);
  EXPECT_EQ(version_marker(target_), "1.0");
  EXPECT_EQ(service_.requests().front().target, "/repos/melonDS-emu/melonDS/releases/latest");
}

// The Linux profile takes appimage-x86_64 wherever it appears in the list, falls back to
// ubuntu-x86_64, and never takes aarch64, macOS or Windows assets.
TEST_F(MelonDsInstaller, TheLinuxProfileTakesTheAppImageBuildFirstAndTheUbuntuOneElse) {
  struct Case {
    std::vector<std::string> assets;
    std::string taken;
  };
  const Case cases[] = {
      // 1.1 as published, in the order the release lists them.
      {{"melonDS-1.1-appimage-aarch64.zip", "melonDS-1.1-appimage-x86_64.zip",
        "melonDS-1.1-macOS-universal.zip", "melonDS-1.1-ubuntu-aarch64.zip", "melonDS-1.1-ubuntu-x86_64.zip",
        "melonDS-1.1-windows-x86_64.zip"},
       "melonDS-1.1-appimage-x86_64.zip"},
      // 1.0 named its assets without the version; the Ubuntu build listed first changes nothing.
      {{"melonDS-ubuntu-x86_64.zip", "melonDS-appimage-x86_64.zip"}, "melonDS-appimage-x86_64.zip"},
      {{"melonDS-1.1-ubuntu-aarch64.zip", "melonDS-1.1-ubuntu-x86_64.zip", "melonDS-1.1-windows-x86_64.zip"},
       "melonDS-1.1-ubuntu-x86_64.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.taken);
    TempFolder temp;
    publish_release(c.assets);
    auto installed = install_melonds(temp / "ds", {.profile = kMelonDsLinux});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(*installed), c.taken);
  }
}

// Inside a zip, an AppImage wins over a bare melonDS even when it is listed later. A file whose
// name merely contains .AppImage is not taken, so the bare binary is used.
TEST_F(MelonDsInstaller, AnAppImageComesBeforeAnExecutableNamedMelonDs) {
  auto zip = ZipBuilder().file("b/melonDS", "binary").file("a/melonDS-x86_64.AppImage", "appimage").bytes();
  publish("melonDS-1.0-ubuntu-x86_64.zip", zip, digest_of(zip));
  auto installed = install_melonds(target_, {.profile = kMelonDsLinux});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(*installed), "appimage");

  TempFolder other;
  auto bare = ZipBuilder().file("melonDS", "binary").file("melonDS.AppImage.txt", "notes").bytes();
  publish("melonDS-1.0-ubuntu-x86_64.zip", bare, digest_of(bare));
  auto fallback = install_melonds(other / "ds", {.profile = kMelonDsLinux});
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(read_file(*fallback), "binary");
}

// Unlike the generic installer, a missing digest refuses the install. A missing or malformed
// prefix, or an upper-case one, counts as unavailable. The right prefix with a short hash or a
// trailing newline is invalid. Upper-case hex digits install.
TEST_F(MelonDsInstaller, DigestsAreRequiredAndComparedWithoutRegardToTheCaseOfTheirDigits) {
  const std::string hex = sha256_hex(zip_);
  std::string upper = hex;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::optional<std::string> digest;
    std::string error;  // empty: installs
  };
  const std::string unavailable = "Empreinte SHA-256 de melonDS indisponible : installation refusée";
  const std::string invalid = "Empreinte SHA-256 de melonDS invalide : installation refusée";
  const Case cases[] = {
      {std::nullopt, unavailable},       {"sha25", unavailable},
      {"SHA256:" + hex, unavailable},    {"sha256:" + hex.substr(1), invalid},
      {"sha256:" + hex + "\n", invalid}, {"sha256:" + upper, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digest.value_or("(none)"));
    TempFolder temp;
    publish("melonDS-1.0-appimage-x86_64.zip", zip_, c.digest);
    auto installed = install_melonds(temp / "ds", {.profile = kMelonDsLinux});
    if (c.error.empty()) {
      EXPECT_TRUE(installed) << installed.error();
    } else {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error(), c.error);
      EXPECT_FALSE(fs::exists(temp / "ds"));
    }
  }
}

TEST_F(MelonDsInstaller, TheAssetMarkersAreCaseSensitive) {
  // Markers match case-sensitively, so an upper-case Ubuntu is not recognised, and the error names
  // both markers it looked for.
  publish("melonDS-1.0-Ubuntu-x86_64.zip", zip_, digest_of(zip_));
  auto installed = install_melonds(target_, {.profile = kMelonDsLinux});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Aucun binaire melonDS trouvé pour appimage-x86_64 ou ubuntu-x86_64");
}

// The Windows profile finds melonDS.exe in a subfolder but not melonds.exe. The error names the
// expected path at the top of the target folder.
TEST_F(MelonDsInstaller, WindowsProfileFindsMelonDsExeInASubFolderButNotAnotherCase) {
  auto good = ZipBuilder().file("melonDS-1.0/melonDS.exe", "exe").bytes();
  publish("melonDS-1.0-windows-x86_64.zip", good, digest_of(good));
  auto installed = install_melonds(target_, {.profile = kMelonDsWindows});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(installed->ends_with("melonDS-1.0/melonDS.exe"));

  TempFolder other;
  auto wrong_case = ZipBuilder().file("melonds.exe", "exe").bytes();
  publish("melonDS-1.0-windows-x86_64.zip", wrong_case, digest_of(wrong_case));
  auto missing = install_melonds(other / "ds", {.profile = kMelonDsWindows});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "L'archive melonDS a été extraite mais " +
                                 (other / "ds" / "melonDS.exe").string() +
                                 " est introuvable — la structure de la release a peut-être changé");
}

TEST_F(MelonDsInstaller, ItsOwnLimitAndWords) {
  publish("melonDS-1.0-appimage-x86_64.zip", zip_, digest_of(zip_));
  // A download_limit one byte under the zip's size refuses it. A 500 on the asset and a 403 on the
  // release each give their own install_melonds-specific text.
  auto limited = install_melonds(target_, {.profile = kMelonDsLinux, .download_limit = zip_.size() - 1});
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), "L'archive melonDS est anormalement volumineuse, installation annulée");

  service_.respond(service_.last_asset_path(), CannedResponse{.status = 500});
  auto refused = install_melonds(target_, {.profile = kMelonDsLinux});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Téléchargement de melonDS refusé : HTTP status 500"))
      << refused.error();

  service_.respond(ReleaseService::release_path("melonDS-emu/melonDS"), CannedResponse{.status = 403});
  auto quota = install_melonds(target_, {.profile = kMelonDsLinux});
  ASSERT_FALSE(quota);
  EXPECT_TRUE(quota.error().starts_with("GitHub a refusé la requête (quota ou réseau) : ")) << quota.error();
}

// The update switches from the AppImage build to a bare binary. With PathRule::Update the old
// AppImage stays until finish_install, which runs once the stored path names the new program; the
// user's config file stays throughout.
TEST_F(MelonDsInstaller, AnUpdateToAnotherBuildRunsTheNewProgramAndDropsTheOldOne) {
  publish_release({"melonDS-1.1-appimage-x86_64.zip"});
  auto installed = install_melonds(target_, {.profile = kMelonDsLinux});
  ASSERT_TRUE(installed) << installed.error();
  // Stores the installed program as melonds_path, the path that the update then replaces with the
  // new program's.
  ASSERT_TRUE(store_engine_path(library::kDs, *installed));
  write_file(target_ / "melonDS.toml", "[Instance0]\n");

  // 1.2 offered only the Ubuntu build: a bare melonDS.
  auto zip = ZipBuilder().file("melonDS", "melonDS 1.2").bytes();
  service_.publish("melonDS-emu/melonDS", "1.2",
                   {{.name = "melonDS-1.2-ubuntu-x86_64.zip", .content = zip, .digest = digest_of(zip)}});
  auto updated = install_melonds(target_, {.profile = kMelonDsLinux, .rule = PathRule::Update});
  ASSERT_TRUE(updated) << updated.error();
  // The replaced program goes once the settings name the new one.
  EXPECT_TRUE(fs::exists(target_ / "melonDS-x86_64.AppImage"));
  ASSERT_TRUE(finish_install(target_));
  EXPECT_EQ(*settings::load_settings()->melonds_path, *updated);
  EXPECT_EQ(*updated, (target_ / "melonDS").string());
  EXPECT_EQ(read_file(*updated), "melonDS 1.2");
  EXPECT_EQ(version_marker(target_), "1.2");
  EXPECT_EQ(names_in(target_), (std::vector<std::string>{"lumavrik-version.txt", "melonDS", "melonDS.toml"}));
}

}  // namespace
}  // namespace lumavrik::engines
