/*
 * Tests for the release engine: choosing a release asset by platform and architecture, turning
 * executable names into file names, finding an extracted executable in a folder, the hex and
 * SHA-256 helpers, digest checks, parsing a release answer, choosing the API base, mapping a
 * system to its repository, and fetching a latest release. Most tests are tables whose rows run
 * under SCOPED_TRACE, so a failure names its row. File searches run in a fresh TempFolder. Each
 * fetch test builds its own ReleaseService, which points LUMAVRIK_GITHUB_API at its loopback
 * server while the test runs.
 */
#include "engines/releases.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "engines/release_service.hpp"
#include "settings/http_client.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::engines {
namespace {

namespace fs = std::filesystem;
using testing::CannedResponse;
using testing::ReleaseService;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_file;

// One row of the pick table: the asset names offered, the target system, whether the host is ARM,
// and the index pick_release_asset should return, or nullopt when no name qualifies.
struct PickCase {
  std::vector<std::string> names;
  std::string_view os;
  bool arm;
  std::optional<std::size_t> expected;
};

// On Windows, only a name ending in .zip qualifies, whatever its case, and .7z, .exe, .sig and
// debug zips give nothing; the "-qt" zip is expected over the plain one. On Linux an AppImage
// beats any zip, and a zip must name linux. An ARM build is taken only when arm is true, and an
// empty list or macOS gives nothing.
TEST(PickReleaseAsset, ScoresNamesByPlatformArchitectureAndFlavour) {
  const PickCase cases[] = {
      // Windows: zip only, "win", "x64" or "x86_64" in the name.
      {{"emu-1.0-windows-x64.zip", "emu-1.0-windows-x64-qt.zip"}, "windows", false, 1},
      {{"b-x86_64.zip", "a-x86_64.zip"}, "windows", false, 1},
      {{"Emu-Win64.ZIP"}, "windows", false, 0},
      {{"emu-windows-arm64.zip"}, "windows", false, std::nullopt},
      {{"emu-windows-arm64.zip"}, "windows", true, 0},
      {{"emu-windows-x64.7z", "emu-windows-x64-debug.zip", "emu-windows-x64.zip.sig", "emu-setup-x64.exe"},
       "windows",
       false,
       std::nullopt},
      {{"emu-darwin-x64.zip"}, "windows", false, 0},
      {{"emu-x86_64.AppImage"}, "windows", false, std::nullopt},
      // Linux: an AppImage first, else a zip naming linux.
      {{"emu-linux-x64.zip", "emu-x86_64.AppImage"}, "linux", false, 1},
      {{"emu-x86_64.AppImage", "emu-linux-x64-qt.zip"}, "linux", false, 0},
      {{"emu-linux.zip", "emu-windows.zip"}, "linux", false, 0},
      {{"emu-windows-x64.zip", "emu.tar.gz", "emu.flatpak"}, "linux", false, std::nullopt},
      {{"emu-aarch64.AppImage", "emu-x86_64.AppImage"}, "linux", true, 0},
      {{"emu-aarch64.AppImage"}, "linux", false, std::nullopt},
      {{"emu.AppImage"}, "macos", false, std::nullopt},
      {{}, "linux", false, std::nullopt},
  };
  // The trace prints the names and system, so a failing row can be told apart from the others.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names) + " on " + std::string(c.os));
    EXPECT_EQ(pick_release_asset(c.names, c.os, c.arm), c.expected);
  }
}

// Every case runs with its names in the given and in the reversed order and must pick the same
// name both times. So the choice must rest on score, length and name, never on position.
TEST(PickReleaseAsset, DebugBuildsAreNeverTakenAndTiesDoNotDependOnTheListsOrder) {
  // Release assets as the projects' own workflows name them.
  const std::vector<std::string> xemu = {
      "xemu-0.8.136-dbg-x86_64.AppImage",     "xemu-0.8.136-x86_64.AppImage",
      "xemu-0.8.136-dbg-aarch64.AppImage",    "xemu-0.8.136-aarch64.AppImage",
      "xemu-0.8.136-dbg-windows-x86_64.zip",  "xemu-0.8.136-windows-x86_64.zip",
      "xemu-0.8.136-dbg-macos-universal.zip", "xemu-0.8.136-macos-universal.zip",
  };
  // Installers, symbol archives, SSE2 and ARM variants sit next to the plain builds; on each
  // system the plain x64 build must win over its SSE2 twin.
  const std::vector<std::string> duckstation = {
      "duckstation-windows-x64-installer.exe",
      "duckstation-windows-x64-release.zip",
      "duckstation-windows-x64-release-symbols.7z",
      "duckstation-windows-x64-sse2-installer.exe",
      "duckstation-windows-x64-sse2-release.zip",
      "duckstation-windows-x64-sse2-release-symbols.7z",
      "duckstation-windows-arm64-installer.exe",
      "duckstation-windows-arm64-release.zip",
      "duckstation-windows-arm64-release-symbols.7z",
      "DuckStation-x64.AppImage",
      "DuckStation-x64-SSE2.AppImage",
      "DuckStation-arm64.AppImage",
      "DuckStation-armhf.AppImage",
      "duckstation-mac-release.zip",
  };
  // Neither name carries an architecture, and the plain one is expected, the name without the
  // extra word.
  const std::vector<std::string> azahar = {"azahar.AppImage", "azahar-wayland.AppImage"};
  struct Case {
    std::vector<std::string> names;
    std::string_view os;
    bool arm;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {xemu, "linux", false, "xemu-0.8.136-x86_64.AppImage"},
      {xemu, "linux", true, "xemu-0.8.136-aarch64.AppImage"},
      {xemu, "windows", false, "xemu-0.8.136-windows-x86_64.zip"},
      {duckstation, "linux", false, "DuckStation-x64.AppImage"},
      {duckstation, "linux", true, "DuckStation-arm64.AppImage"},
      {duckstation, "windows", false, "duckstation-windows-x64-release.zip"},
      {azahar, "linux", false, "azahar.AppImage"},
      // Same score, same length: the smaller name.
      {{"emu-b-x86_64.AppImage", "emu-a-x86_64.AppImage"}, "linux", false, "emu-a-x86_64.AppImage"},
      // "dbg" inside another word is no debug build; alone it is.
      {{"emu-dbg.AppImage"}, "linux", false, std::nullopt},
      {{"emu_DBG_x86_64.AppImage"}, "linux", false, std::nullopt},
      {{"gdbgui-x86_64.AppImage"}, "linux", false, "gdbgui-x86_64.AppImage"},
  };
  for (const auto& c : cases) {
    for (bool reversed : {false, true}) {
      auto names = c.names;
      if (reversed) std::reverse(names.begin(), names.end());
      SCOPED_TRACE(::testing::PrintToString(names) + " on " + std::string(c.os));
      auto picked = pick_release_asset(names, c.os, c.arm);
      // Compares names, not indices, because the expected asset's index changes when the list is
      // reversed.
      EXPECT_EQ(picked ? std::optional<std::string>(names[*picked]) : std::nullopt, c.expected);
    }
  }
}

// Both expected lists are lower-case, and only the Windows one gains ".exe". The repeated
// "dolphin" stays, so the output has one entry per input, in input order.
TEST(ExeNameCandidates, AddExeAndLowerCaseOnWindowsOnly) {
  constexpr std::string_view names[] = {"Dolphin", "dolphin-emu", "dolphin"};
  EXPECT_EQ(exe_name_candidates(names, "windows"),
            (std::vector<std::string>{"dolphin.exe", "dolphin-emu.exe", "dolphin.exe"}));
  EXPECT_EQ(exe_name_candidates(names, "linux"),
            (std::vector<std::string>{"dolphin", "dolphin-emu", "dolphin"}));
}

TEST(FindExtractedExecutable, MatchesFileNamesWithoutCaseAndNeverAFolder) {
  TempFolder temp;
  // A folder named like the executable must be passed over, even though it sorts before the real
  // file.
  fs::create_directories(temp / "a" / "emu.exe");
  write_file(temp / "b" / "Emu" / "EMU.EXE", "x");
  constexpr std::string_view names[] = {"emu"};
  EXPECT_EQ(find_extracted_executable(temp.path(), names, "windows"), temp / "b" / "Emu" / "EMU.EXE");
  // On Linux the candidate is "emu" without ".exe", so EMU.EXE matches nothing.
  EXPECT_EQ(find_extracted_executable(temp.path(), names, "linux"), std::nullopt);
}

// The just-written list comes first. The link is listed before the new file yet is skipped, and
// the older copy elsewhere in the folder loses to the file just written.
TEST(FindExtractedExecutable, TheFilesJustWrittenComeBeforeOlderOnesAndLinksDoNotCount) {
  TempFolder temp;
  auto old_one = write_file(temp / "Emu-1.0" / "emu", "old");
  auto new_one = write_file(temp / "Emu-2.0" / "emu", "new");
  fs::create_symlink(old_one, temp / "emu-link");
  constexpr std::string_view names[] = {"emu"};
  std::vector<fs::path> written = {temp / "emu-link", new_one};
  EXPECT_EQ(find_extracted_executable(temp.path(), names, "linux", written), new_one);
}

TEST(FindExtractedExecutable, AnAppImageNamedAfterTheEmulatorCountsOutsideWindows) {
  TempFolder temp;
  // The ps4 row's executable names come from the system table, so these cases follow whatever that
  // row lists.
  const auto& ps4 = library::system_table()[*library::system_by_id("ps4")];
  auto appimage = write_file(temp / "Shadps4-sdl.AppImage", "x");
  // Its name only contains ".AppImage" and does not end with it, so it must not be taken.
  write_file(temp / "readme.AppImage.txt", "x");
  EXPECT_EQ(find_extracted_executable(temp.path(), ps4.executables, "linux"), appimage);
  EXPECT_EQ(find_extracted_executable(temp.path(), ps4.executables, "windows"), std::nullopt);

  // The exact name still comes first; an AppImage named after nothing the row lists does not count.
  auto exact = write_file(temp / "bin" / "shadps4", "x");
  // Once a file carries the exact executable name, it is chosen over the AppImage found before.
  EXPECT_EQ(find_extracted_executable(temp.path(), ps4.executables, "linux"), exact);
  TempFolder other;
  write_file(other / "Launcher-x86_64.AppImage", "x");
  // A fresh folder holding only an AppImage named after none of the row's names yields nothing.
  EXPECT_EQ(find_extracted_executable(other.path(), ps4.executables, "linux"), std::nullopt);
}

// Each archive is laid out in both orders. The search then runs twice, once given the files just
// written and once scanning the folder alone, and both runs must agree.
TEST(FindExtractedExecutable, TheEmulatorComesBeforeItsCompanionsWhateverTheArchivesOrder) {
  struct Case {
    const char* system;
    std::vector<std::string> files;  // as the release's archive holds them
    std::string expected;
  };
  // The rows mix an emulator's companions (room servers, a command-line front end, scripts) with
  // the emulator itself, and versioned and debug names, all expecting the main program.
  const Case cases[] = {
      // Azahar 2120's Linux archive: the emulator and its netplay room server.
      {"3ds",
       {"azahar-2120.3-linux-appimage/azahar-room.AppImage", "azahar-2120.3-linux-appimage/azahar.AppImage",
        "azahar-2120.3-linux-appimage/scripting/citra.py"},
       "azahar-2120.3-linux-appimage/azahar.AppImage"},
      // Lime3DS's: a command-line front end, the Qt one and the room server.
      {"3ds",
       {"lime3ds-2119.1-linux-appimage/lime3ds-cli.AppImage",
        "lime3ds-2119.1-linux-appimage/lime3ds-gui.AppImage",
        "lime3ds-2119.1-linux-appimage/lime3ds-room.AppImage"},
       "lime3ds-2119.1-linux-appimage/lime3ds-gui.AppImage"},
      // Citra's: its Qt program is a name of the row, its room server is no name of it.
      {"3ds", {"citra-room.AppImage", "citra-qt.AppImage"}, "citra-qt.AppImage"},
      // A version and an architecture added to the name come before another word.
      {"wiiu", {"Cemu-2.6-x86_64.AppImage"}, "Cemu-2.6-x86_64.AppImage"},
      {"ds", {"melonDS-x86_64.AppImage"}, "melonDS-x86_64.AppImage"},
      {"xbox",
       {"xemu-0.8.136-dbg-x86_64.AppImage", "xemu-0.8.136-x86_64.AppImage"},
       "xemu-0.8.136-x86_64.AppImage"},
      {"ps4", {"Shadps4-sdl.AppImage"}, "Shadps4-sdl.AppImage"},
      // The exact name beats any AppImage.
      {"3ds", {"azahar.AppImage", "bin/azahar"}, "bin/azahar"},
  };
  for (const auto& c : cases) {
    const auto& spec = library::system_table()[*library::system_by_id(c.system)];
    for (bool reversed : {false, true}) {
      auto files = c.files;
      if (reversed) std::reverse(files.begin(), files.end());
      SCOPED_TRACE(::testing::PrintToString(files));
      // A new folder for each order, so files written for the other order cannot be found.
      TempFolder temp;
      std::vector<fs::path> written;
      for (const auto& file : files) written.push_back(write_file(temp / file, "x"));
      // Compared as full paths under temp, so a match in the wrong subfolder fails too.
      EXPECT_EQ(find_extracted_executable(temp.path(), spec.executables, "linux", written),
                temp / c.expected);
      // Found the same way in the folder as it is, when nothing was just written.
      EXPECT_EQ(find_extracted_executable(temp.path(), spec.executables, "linux"), temp / c.expected);
    }
  }
}

// "\xff" must come out as "ff", so bytes above 0x7f are encoded as unsigned; an empty input gives
// an empty string.
TEST(HexEncode, TwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(hex_encode("abc"), "616263");
  EXPECT_EQ(hex_encode(""), "");
  EXPECT_EQ(hex_encode(std::string("\x0a\xff", 2)), "0aff");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The prefix must be exactly lower-case "sha256:" followed by exactly 64 hex digits. Upper-case
// digits are accepted and come back lower-case. A shorter digest, a trailing newline, a non-hex
// digit, another prefix or no digest at all gives nullopt.
TEST(WellFormedSha256, AcceptsTheLowerCasePrefixAndSixtyFourHexDigitsOnly) {
  const std::string hex = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  struct Case {
    std::optional<std::string> digest;
    bool well_formed;
  };
  const Case cases[] = {
      {"sha256:" + hex, true},  {"sha256:" + hex.substr(1), false}, {"sha256:" + hex + "\n", false},
      {"SHA256:" + hex, false}, {"sha512:" + hex, false},           {"sha256:" + hex.substr(1) + "g", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digest.value_or("(none)"));
    auto parsed = well_formed_sha256(c.digest);
    EXPECT_EQ(parsed.has_value(), c.well_formed);
    if (parsed) {
      EXPECT_EQ(*parsed, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    }
  }
}

TEST(ParseRelease, ReadsTagAssetsAndOptionalDigests) {
  // Fields the parser does not need, such as "body", are ignored. An explicit null digest and an
  // absent one both become nullopt.
  auto release = parse_release(R"({"tag_name": "v1", "body": "notes", "assets": [
      {"name": "a.zip", "browser_download_url": "https://x/a.zip", "digest": null},
      {"name": "b.zip", "browser_download_url": "https://x/b.zip", "digest": "sha256:00"},
      {"name": "c.zip", "browser_download_url": "https://x/c.zip"}]})");
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->tag_name, "v1");
  ASSERT_EQ(release->assets.size(), 3u);
  EXPECT_EQ(release->assets[0].digest, std::nullopt);
  // A short digest is kept as written: parse_release does not check its form, which is left to
  // well_formed_sha256.
  EXPECT_EQ(release->assets[1].digest, "sha256:00");
  EXPECT_EQ(release->assets[2].browser_download_url, "https://x/c.zip");
}

// The installers and the update check show these as they are: in the program's words, not the reader's.
TEST(ParseRelease, AnAnswerThatIsNoReleaseSaysWhatIsWrongWithIt) {
  // Each answer is paired with the reason expected after the fixed prefix. Text that is no JSON
  // and an empty body give the same reason, and a field of the wrong type is reported like a
  // missing one.
  const std::pair<const char*, const char*> cases[] = {
      {"<html>", "JSON attendu"},
      {"", "JSON attendu"},
      {"[]", "objet JSON attendu"},
      {R"({"assets": []})", "champ « tag_name » absent ou invalide"},
      {R"({"tag_name": 1, "assets": []})", "champ « tag_name » absent ou invalide"},
      {R"({"tag_name": "v1"})", "champ « assets » absent ou invalide"},
      {R"({"tag_name": "v1", "assets": {}})", "champ « assets » absent ou invalide"},
      {R"({"tag_name": "v1", "assets": [3]})", "champ « assets » absent ou invalide"},
      {R"({"tag_name": "v1", "assets": [{"name": "a"}]})",
       "champ « browser_download_url » absent ou invalide"},
      {R"({"tag_name": "v1", "assets": [{"name": "a", "browser_download_url": "u", "digest": 5}]})",
       "champ « digest » absent ou invalide"},
  };
  for (const auto& [body, why] : cases) {
    auto release = parse_release(body);
    ASSERT_FALSE(release) << body;
    // Besides the reason, the message must start with the same prefix every time.
    EXPECT_EQ(release.error(), std::string("Réponse de GitHub illisible : ") + why) << body;
  }
}

TEST(GithubApiBase, TakesHttpsOrLoopbackHttpFromTheEnvironmentOnly) {
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "https://api.github.com"},
      {"https://mirror.example/api/", "https://mirror.example/api"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1.evil.example", "https://api.github.com"},
      {"http://mirror.example", "https://api.github.com"},
      {"file:///etc", "https://api.github.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    // Holds the variable for this row only; a nullopt row expects the default, as if the variable
    // were unset.
    ScopedEnv env("LUMAVRIK_GITHUB_API", c.value);
    EXPECT_EQ(github_api_base(), c.expected);
  }
}

TEST(ReleaseRepository, PointsWindowsOnlyRepositoriesAtTheirLinuxCounterpart) {
  const auto& table = library::system_table();
  const auto& ps3 = table[*library::system_by_id("ps3")];
  // The same system maps to a different repository on each system.
  EXPECT_EQ(release_repository(ps3, "linux"), "RPCS3/rpcs3-binaries-linux");
  EXPECT_EQ(release_repository(ps3, "windows"), "RPCS3/rpcs3-binaries-win");
  EXPECT_EQ(release_repository(table[*library::system_by_id("ps2")], "linux"), "PCSX2/pcsx2");
  // A system with no repository in its row gives nullopt rather than an empty name.
  EXPECT_EQ(release_repository(table[*library::system_by_id("genesis")], "linux"), std::nullopt);
}

TEST(FetchLatestRelease, AsksTheRepositorysLatestReleaseWithTheOneUserAgent) {
  ReleaseService service;
  // publish stores the release JSON under the latest-release path for this repository, so the
  // fetch finds it there.
  service.publish("PCSX2/pcsx2", "v2.0", {{.name = "pcsx2.AppImage", .content = "x"}});
  auto release = fetch_latest_release("PCSX2/pcsx2");
  ASSERT_TRUE(release) << release.error().text;
  EXPECT_EQ(release->tag_name, "v2.0");
  // Exactly one request: the fetch must not retry or ask for anything else.
  ASSERT_EQ(service.requests().size(), 1u);
  const auto request = service.requests()[0];
  EXPECT_EQ(request.target, "/repos/PCSX2/pcsx2/releases/latest");
  // The header is read by its lower-case name.
  EXPECT_EQ(request.headers.at("user-agent"), "Lumavrik");
}

// Four failures must map to three kinds. An HTTP error status is Refused. A body that is no JSON,
// or one over the size limit, is Unreadable. A server that cannot be reached is Unreachable.
TEST(FetchLatestRelease, TellsAnUnreachableServiceARefusalAndAnUnreadableAnswerApart) {
  ReleaseService service;
  service.respond(ReleaseService::release_path("a/forbidden"), CannedResponse{.status = 403, .body = "{}"});
  service.respond(ReleaseService::release_path("a/garbled"), CannedResponse{.body = "not json"});

  auto refused = fetch_latest_release("a/forbidden");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().failure, ReleaseFailure::Refused);
  // Only the start is checked, since the rest of the URL holds the service's port, which changes
  // from run to run.
  EXPECT_TRUE(refused.error().text.starts_with("HTTP status 403 Forbidden for url (http://127.0.0.1:"))
      << refused.error().text;

  auto garbled = fetch_latest_release("a/garbled");
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error().failure, ReleaseFailure::Unreadable);
  EXPECT_EQ(garbled.error().text, "Réponse de GitHub illisible : JSON attendu");

  service.respond(ReleaseService::release_path("a/huge"),
                  CannedResponse{.body = std::string(settings::kMaxAnswerBytes + 1, ' ')});
  auto huge = fetch_latest_release("a/huge");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().failure, ReleaseFailure::Unreadable);
  EXPECT_EQ(huge.error().text, "Réponse de GitHub trop volumineuse (plus de 4 Mio)");

  // Replaces the service's own setting until the test ends, sending the fetch to a loopback port
  // the test expects no server to answer.
  ScopedEnv nowhere("LUMAVRIK_GITHUB_API", "http://127.0.0.1:1");
  auto unreachable = fetch_latest_release("a/b");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().failure, ReleaseFailure::Unreachable);
}

}  // namespace
}  // namespace lumavrik::engines
