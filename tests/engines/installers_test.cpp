#include "engines/installers.hpp"

#include <gtest/gtest.h>

#include "engines/release_service.hpp"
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

const library::SystemSpec& row(std::string_view id) {
  return library::system_table()[*library::system_by_id(id)];
}

std::string version_marker(const fs::path& folder) {
  return read_file(folder / "lumavrik-version.txt");
}

class GenericInstaller : public ::testing::Test {
 protected:
  Result<std::string> install(std::string_view system = "ps2", GenericInstallOptions options = {}) {
    return install_from_github_release(row(system), target_, options);
  }

  ReleaseService service_;
  TempFolder temp_;
  fs::path target_ = temp_ / "engines" / "ps2";
};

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

TEST_F(GenericInstaller, ARowWithoutRepositoryFailsAtOnceWithoutARequest) {
  auto installed = install("genesis");
  ASSERT_FALSE(installed);
  EXPECT_EQ(
      installed.error(),
      "BlastEm n'a pas d'installation automatique : télécharge-le depuis https://www.retrodev.com/blastem/ "
      "puis configure son chemin");
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(GenericInstaller, ADigestThatDiffersRefusesTheFileBeforeAnythingIsWritten) {
  service_.publish("PCSX2/pcsx2", "v2",
                   {{.name = "pcsx2.AppImage", .content = "tampered", .digest = digest_of("original")}});
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Empreinte SHA-256 de PCSX2 invalide : installation refusée");
  EXPECT_FALSE(fs::exists(target_));
}

TEST_F(GenericInstaller, AnAppImageNameThatIsNoPlainFileNameIsRefused) {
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

TEST_F(GenericInstaller, AZipWithoutTheExecutableLeavesItsFilesAndNoMarker) {
  service_.publish("PCSX2/pcsx2", "v1",
                   {{.name = "pcsx2-linux.zip", .content = ZipBuilder().file("readme.txt", "r").bytes()}});
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            "Archive extraite mais exécutable de PCSX2 introuvable — la structure de la release a peut-être "
            "changé");
  EXPECT_EQ(read_file(target_ / "readme.txt"), "r");
  EXPECT_FALSE(fs::exists(target_ / "lumavrik-version.txt"));
}

TEST_F(GenericInstaller, AZipClimbingOutFailsWithTheArchiveTextAndWritesNothingOutside) {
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
  auto installed = install("ps2", {.platform = {.os = "windows", .arm = false}});
  ASSERT_FALSE(installed);
  EXPECT_EQ(
      installed.error(),
      "Aucun fichier d'installation automatique (zip/AppImage) pour PCSX2 sur windows : télécharge-le depuis "
      "https://pcsx2.net/downloads/");
}

TEST_F(GenericInstaller, OnWindowsTheExeIsFoundWithoutRegardToCase) {
  service_.publish(
      "PCSX2/pcsx2", "v1",
      {{.name = "pcsx2-windows-x64.zip", .content = ZipBuilder().file("PCSX2/PCSX2-QT.EXE", "x").bytes()}});
  auto installed = install("ps2", {.platform = {.os = "windows", .arm = false}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(installed->ends_with("PCSX2/PCSX2-QT.EXE"));
}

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
      {"release unreadable", {.body = "[]"}, std::nullopt, "error decoding response body: "},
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
  testing::ScopedEnv nowhere("LUMAVRIK_GITHUB_API", "http://127.0.0.1:1");
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("Impossible de contacter GitHub : ")) << installed.error();
}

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
  service_.respond(ReleaseService::release_path("PCSX2/pcsx2"),
                   CannedResponse{.body = R"({"tag_name": "v1", "assets": [
                       {"name": "pcsx2.AppImage", "browser_download_url": "http://downloads.example/pcsx2.AppImage"}]})"});
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("Téléchargement impossible : ")) << installed.error();
}

TEST_F(GenericInstaller, Ps3IsAskedFromItsLinuxRepository) {
  service_.publish("RPCS3/rpcs3-binaries-linux", "0.0.30",
                   {{.name = "rpcs3-v0.0.30_linux64.AppImage", .content = "x"}});
  auto installed = install_from_github_release(row("ps3"), temp_ / "ps3");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(installed->ends_with("rpcs3-v0.0.30_linux64.AppImage"));
}

class MelonDsInstaller : public ::testing::Test {
 protected:
  void publish(const std::string& name, const std::string& zip, std::optional<std::string> digest) {
    service_.publish("melonDS-emu/melonDS", "1.0",
                     {{.name = "melonDS-1.0-macOS-universal.zip", .content = "mac"},
                      {.name = name, .content = zip, .digest = std::move(digest)}});
  }

  ReleaseService service_;
  TempFolder temp_;
  fs::path target_ = temp_ / "engines" / "ds";
  std::string zip_ = ZipBuilder().file("melonDS-x86_64.AppImage", "#!/bin/sh\n").bytes();
};

TEST_F(MelonDsInstaller, InstallsTheUbuntuBuildAfterItsDigestMatched) {
  publish("melonDS-1.0-ubuntu-x86_64.zip", zip_, digest_of(zip_));
  auto installed = install_melonds(target_, {.profile = kMelonDsLinux});
  ASSERT_TRUE(installed) << installed.error();
  auto executable = target_ / "melonDS-x86_64.AppImage";
  EXPECT_EQ(*installed, executable.string());
  EXPECT_EQ(file_mode(executable), 0755u);
  EXPECT_EQ(version_marker(target_), "1.0");
  EXPECT_EQ(service_.requests().front().target, "/repos/melonDS-emu/melonDS/releases/latest");
}

TEST_F(MelonDsInstaller, AnExecutableNamedMelonDsComesBeforeAnAppImage) {
  auto zip = ZipBuilder().file("a/melonDS-x86_64.AppImage", "appimage").file("b/melonDS", "binary").bytes();
  publish("melonDS-1.0-ubuntu-x86_64.zip", zip, digest_of(zip));
  auto installed = install_melonds(target_, {.profile = kMelonDsLinux});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(*installed), "binary");
}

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
    publish("melonDS-1.0-ubuntu-x86_64.zip", zip_, c.digest);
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

TEST_F(MelonDsInstaller, TheAssetMarkerIsCaseSensitive) {
  publish("melonDS-1.0-Ubuntu-x86_64.zip", zip_, digest_of(zip_));
  auto installed = install_melonds(target_, {.profile = kMelonDsLinux});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Aucun binaire melonDS trouvé pour ubuntu-x86_64");
}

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
  publish("melonDS-1.0-ubuntu-x86_64.zip", zip_, digest_of(zip_));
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

}  // namespace
}  // namespace lumavrik::engines
