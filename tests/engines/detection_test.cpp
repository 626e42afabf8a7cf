/*
 * Checks detect_engines against a temporary folder tree that stands in for PATH, the home folder,
 * the bundle folders and the shared folders. The fixture's places() builds a DetectionPlaces whose
 * folders all lie under dir_. put() drops a fake executable at a relative spot, and found() picks
 * one system's result out of the list. The tests pin the lookup order (names in table order before
 * folders, bundles before the folder search), show that one emulator serves several systems, and
 * show that detection_places moves the fixed folders under an absolute LUMAVRIK_DETECTION_ROOT.
 */
#include "engines/detection.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_folders.hpp"

namespace lumavrik::engines {
namespace {

using lumavrik::testing::TempFolder;
using lumavrik::testing::write_file;

class Detection : public ::testing::Test {
 protected:
  // The tests put files into folders that were never created, such as home/.local/bin, so
  // write_file has to make the parents. The returned path is exactly what detection should report.
  std::filesystem::path put(const std::string& relative) const {
    auto file = dir_ / relative;
    write_file(file, "binary");
    return file;
  }
  // PATH is taken verbatim, so tests can pass empty, relative or colon-joined lists. HOME points
  // at dir_/home even when that folder does not exist.
  DetectionPlaces places(const std::string& path_list) const {
    return DetectionPlaces{.environment = {{"PATH", path_list}, {"HOME", (dir_ / "home").string()}},
                           .bundle_folders = {dir_ / "Applications"},
                           .shared_folders = {dir_ / "usr-games", dir_ / "opt"}};
  }
  // Returns the first detection for the system, or nullopt. A size check in the tests is what
  // shows there are no duplicate entries.
  std::optional<DetectedEngine> found(const std::vector<DetectedEngine>& all,
                                      const std::string& system) const {
    for (const auto& d : all)
      if (d.system == system) return d;
    return std::nullopt;
  }

  TempFolder dir_;
};

TEST_F(Detection, NothingInstalledFindsNothing) {
  // dir_/bin was never created and no other folder exists, so the answer must be an empty list
  // rather than an error.
  EXPECT_TRUE(detect_engines(places((dir_ / "bin").string())).empty());
}

TEST_F(Detection, PathComesFirstAndEachSystemSharingAnEmulatorGetsItsOwnDetection) {
  auto in_path = put("bin/dolphin-emu");
  put("home/.local/bin/Dolphin");
  put("opt/mgba-qt");
  auto all = detect_engines(places((dir_ / "bin").string()));
  // "Dolphin" comes before "dolphin-emu" in the names, and names are tried before folders.
  EXPECT_EQ(found(all, "gamecube_wii"),
            (DetectedEngine{"gamecube_wii", (dir_ / "home/.local/bin/Dolphin").string(), "Dolphin"}));
  // The single mgba-qt file yields two detections, gba and gb, each with the same path and name.
  EXPECT_EQ(found(all, "gba"), (DetectedEngine{"gba", (dir_ / "opt/mgba-qt").string(), "mgba-qt"}));
  EXPECT_EQ(found(all, "gb"), (DetectedEngine{"gb", (dir_ / "opt/mgba-qt").string(), "mgba-qt"}));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].system, "gamecube_wii");  // table order

  // Once the home copy is gone, only the dolphin-emu on PATH is left and it is reported, so the
  // home copy won only through name order.
  std::filesystem::remove(dir_ / "home/.local/bin/Dolphin");
  EXPECT_EQ(found(detect_engines(places((dir_ / "bin").string())), "gamecube_wii")->path, in_path.string());
}

TEST_F(Detection, NamesAreTriedInTableOrderBeforeFolders) {
  put("bin/Ryubing");
  auto later = put("usr-games/Ryujinx");
  auto all = detect_engines(places((dir_ / "bin").string()));
  // Ryubing sits on PATH but Ryujinx in a shared folder is reported. This shows a name earlier in
  // the table, found in any folder, beats a later name found on PATH.
  EXPECT_EQ(found(all, "switch"), (DetectedEngine{"switch", later.string(), "Ryujinx"}));
}

TEST_F(Detection, EmptyAndRelativePathEntriesAreSkipped) {
  put("work/rel/xemu");
  put("work/xemu");
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_ / "work");
  // The list holds an empty entry, the relative entries rel and ./rel, and an absolute dir_/bin
  // with nothing in it. With the working folder at dir_/work, xemu exists under both relative
  // entries, so finding no xbox proves they were skipped.
  auto all = detect_engines(places("rel::./rel:" + (dir_ / "bin").string()));
  // The working folder is restored before any expectation runs, so a failure cannot leave it
  // changed.
  std::filesystem::current_path(cwd);
  EXPECT_FALSE(found(all, "xbox"));
}

TEST_F(Detection, HomeFoldersNamedAfterTheEmulatorAreSearched) {
  auto extra = put("home/Dolphin Emulator/dolphin-emu");
  auto by_name = put("home/melonDS/melonDS");
  auto apps = put("home/Applications/Cemu");
  // PATH is empty, so each hit below comes from a home subfolder named after its emulator, or from
  // home/Applications.
  auto all = detect_engines(places(""));
  EXPECT_EQ(found(all, "gamecube_wii")->path, extra.string());
  EXPECT_EQ(found(all, "ds")->path, by_name.string());
  EXPECT_EQ(found(all, "wiiu")->path, apps.string());
}

TEST_F(Detection, ABundleWinsOverTheFolderSearch) {
  put("bin/Cemu");
  // The bundle's executable lies inside Cemu.app/Contents/MacOS under home/Applications, and it is
  // chosen over the Cemu on PATH.
  auto bundle = put("home/Applications/Cemu.app/Contents/MacOS/Cemu");
  auto all = detect_engines(places((dir_ / "bin").string()));
  EXPECT_EQ(found(all, "wiiu"), (DetectedEngine{"wiiu", bundle.string(), "Cemu"}));
}

TEST_F(Detection, FoldersAndMissingHomeGiveNothing) {
  std::filesystem::create_directories(dir_ / "bin" / "xemu");
  auto p = places((dir_ / "bin").string());
  p.environment.erase("HOME");
  put("home/.local/bin/xemu");
  // The xemu on PATH is a folder, not a file. With HOME erased, the file under home/.local/bin is
  // never looked at, so nothing is found.
  EXPECT_TRUE(detect_engines(p).empty());
}

// A run of the whole program on a machine with emulators installed must see only its own folders:
// the root variable moves every fixed folder, and nothing of the machine's is read beside them.
TEST_F(Detection, TheDetectionRootStandsForTheSystemsFixedFolders) {
  auto games = put("root/usr/games/mgba-qt");
  auto opt = put("root/opt/xemu");
  auto bundle = put("root/Applications/Cemu.app/Contents/MacOS/Cemu");
  platform::Environment environment{{"PATH", (dir_ / "bin").string()},
                                    {"HOME", (dir_ / "home").string()},
                                    {"LUMAVRIK_DETECTION_ROOT", (dir_ / "root").string()}};
  // detection_places reads the root variable and places the bundle and shared folders under it, so
  // the same relative layout turns up again below root.
  auto all = detect_engines(detection_places(environment));
  EXPECT_EQ(found(all, "gba"), (DetectedEngine{"gba", games.string(), "mgba-qt"}));
  EXPECT_EQ(found(all, "xbox"), (DetectedEngine{"xbox", opt.string(), "xemu"}));
  EXPECT_EQ(found(all, "wiiu"), (DetectedEngine{"wiiu", bundle.string(), "Cemu"}));
  EXPECT_EQ(all.size(), 4u);  // gba, gb, xbox, wiiu

  // An empty root: the machine's own /usr/games, /opt and /Applications give nothing.
  std::filesystem::create_directories(dir_ / "empty");
  environment["LUMAVRIK_DETECTION_ROOT"] = (dir_ / "empty").string();
  EXPECT_TRUE(detect_engines(detection_places(environment)).empty());
}

TEST_F(Detection, WithoutAnAbsoluteRootTheFixedFoldersAreTheSystems) {
  // Both an unset root and a relative one fall back to the absolute system folders. SCOPED_TRACE
  // marks which of the two failed.
  for (const char* root : {"", "relative/root"}) {
    SCOPED_TRACE(root);
    platform::Environment environment{{"HOME", "/h"}};
    if (*root) environment["LUMAVRIK_DETECTION_ROOT"] = root;
    auto places = detection_places(environment);
    EXPECT_EQ(places.bundle_folders, std::vector<std::filesystem::path>{"/Applications"});
    EXPECT_EQ(places.shared_folders, (std::vector<std::filesystem::path>{"/usr/games", "/opt"}));
    EXPECT_EQ(places.environment, environment);
  }
}

TEST_F(Detection, SerializesWithTheThreeKeysInTheirOwnOrder) {
  nlohmann::ordered_json json = DetectedEngine{"ds", "/opt/melonDS", "melonDS"};
  // ordered_json keeps insertion order, so the dump proves the serializer writes system, path and
  // name in that order.
  EXPECT_EQ(json.dump(), R"({"system":"ds","path":"/opt/melonDS","name":"melonDS"})");
}

}  // namespace
}  // namespace lumavrik::engines
