/*
 * Tests the BIOS and Switch key lookups against real temporary folders. find_bios_files matches
 * hint names against a folder tree. bios_status adds a system's required hints and the folder
 * stored in the settings file that EngineWorld provides, which set_bios_dir edits.
 * find_switch_keys picks one prod.keys from emulator subfolders under up to two roots.
 */
#include "engines/bios.hpp"

#include <gtest/gtest.h>

#include "engines/engine_world.hpp"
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

using Names = std::vector<std::string>;

// A hint is a set of '|' alternatives, each matched as a case-free prefix of a file name: 'scph'
// matches SCPH39001.BIN at the top, and dc_boot.bin and lynxboot.img match one folder down, while
// syscard3.pce is not seen. The folder mcpx_1.0.bin does not count, and the link lynx-link does
// not satisfy LYNX-.
TEST(FindBiosFiles, HintsAreCaseFreePrefixesOfFilesAtMostTwoLevelsDown) {
  TempFolder bios;
  write_file(bios / "SCPH39001.BIN", "");
  write_file(bios / "dc" / "dc_boot.bin", "");
  write_file(bios / "a" / "b" / "syscard3.pce", "");  // three levels down: not seen
  fs::create_directories(bios / "mcpx_1.0.bin");      // a folder is no file
  write_file(bios / "elsewhere" / "lynxboot.img", "");
  fs::create_symlink(bios / "elsewhere" / "lynxboot.img", bios / "lynx-link");

  const Names hints = {"scph|bios|rom", "dc_boot", "dc_flash", "syscard", "mcpx", "lynxboot", "LYNX-"};
  auto files = find_bios_files(bios.path().string(), hints);
  EXPECT_EQ(files.found, (Names{"scph|bios|rom", "dc_boot", "lynxboot"}));
  EXPECT_EQ(files.missing, (Names{"dc_flash", "syscard", "mcpx", "LYNX-"}));
  // Each found hint names its file as the folder spells it.
  EXPECT_EQ(files.found_files, (Names{"SCPH39001.BIN", "dc_boot.bin", "lynxboot.img"}));
}

// Bios.rom also matches, yet an scph file is expected, so the earlier alternative wins; among the
// scph files the expected one sorts first, whatever order the folder lists them in.
TEST(FindBiosFiles, TheFileNamedForAHintIsTheSameWhateverTheListingOrder) {
  TempFolder bios;
  for (auto name : {"scph7003.bin", "SCPH1001.BIN", "scph5502.bin", "Bios.rom"}) write_file(bios / name, "");
  const Names hints = {"scph|bios|rom"};
  auto files = find_bios_files(bios.path().string(), hints);
  EXPECT_EQ(files.found_files, Names{"SCPH1001.BIN"});
}

TEST(FindBiosFiles, AnyAlternativeOfAHintWillDo) {
  TempFolder bios;
  write_file(bios / "Bios.rom", "");
  const Names hints = {"scph|bios|rom"};
  EXPECT_EQ(find_bios_files(bios.path().string(), hints).found, hints);
}

// A nullopt folder or a path that does not exist leaves every hint missing. A path naming a file
// is checked as that single file, so dc_boot is found and dc_flash stays missing. An empty hint
// list finds nothing.
TEST(FindBiosFiles, NoFolderAMissingOneOrAFileItself) {
  TempFolder temp;
  const Names hints = {"dc_boot", "dc_flash"};
  EXPECT_EQ(find_bios_files(std::nullopt, hints).missing, hints);
  EXPECT_EQ(find_bios_files((temp / "missing").string(), hints).missing, hints);
  auto file = write_file(temp / "dc_boot.bin", "");
  auto alone = find_bios_files(file.string(), hints);
  EXPECT_EQ(alone.found, Names{"dc_boot"});
  EXPECT_EQ(alone.found_files, Names{"dc_boot.bin"});
  EXPECT_EQ(alone.missing, Names{"dc_flash"});
  EXPECT_TRUE(find_bios_files(temp.path().string(), {}).found.empty());
}

// The JSON keys come in the order required, dir, found, missing, found_files. With no stored
// folder, dir is null and every hint is missing; a known system without hints gives empty lists;
// an unknown one is an error.
TEST(BiosStatus, AnswersTheSystemsHintsAndItsFolderAsStored) {
  EngineWorld world;
  auto bios = world.root() / "BIOS";
  write_file(bios / "dc_flash.bin", "");
  settings::Settings settings;
  settings.bios_dirs["dreamcast"] = bios.string();
  world.save(settings);

  auto status = bios_status("dreamcast");
  ASSERT_TRUE(status) << status.error();
  nlohmann::ordered_json json = *status;
  EXPECT_EQ(json.dump(), nlohmann::ordered_json({{"required", {"dc_boot", "dc_flash"}},
                                                 {"dir", bios.string()},
                                                 {"found", {"dc_flash"}},
                                                 {"missing", {"dc_boot"}},
                                                 {"found_files", {"dc_flash.bin"}}})
                             .dump());

  auto none = bios_status("ps2");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->dir, std::nullopt);
  EXPECT_EQ(none->missing, Names{"scph|bios|rom"});
  auto nothing = bios_status("gba");
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->required.empty() && nothing->found.empty() && nothing->missing.empty());
  EXPECT_EQ(bios_status("amiga").error(), "Système inconnu");
}

// Spaces and tabs are trimmed before storing. A blank string, an empty one or no value each delete
// the entry, and the folder is stored again before each so every deletion is seen. An unknown
// system fails without rewriting the file.
TEST(SetBiosDir, StoresTheTrimmedFolderAndABlankOneRemovesIt) {
  EngineWorld world;
  ASSERT_TRUE(set_bios_dir("ps1", std::optional<std::string>("  /bios/ps1 \t")));
  EXPECT_EQ(settings::load_settings()->bios_dirs.at("ps1"), "/bios/ps1");
  for (std::optional<std::string> cleared :
       {std::optional<std::string>("   "), std::optional<std::string>(""), std::optional<std::string>()}) {
    ASSERT_TRUE(set_bios_dir("ps1", "/bios/ps1"));
    ASSERT_TRUE(set_bios_dir("ps1", cleared));
    EXPECT_FALSE(settings::load_settings()->bios_dirs.contains("ps1"));
  }
  auto before = read_file(*settings::settings_path());
  EXPECT_EQ(set_bios_dir("amiga", "/x").error(), "Système inconnu");
  EXPECT_EQ(read_file(*settings::settings_path()), before);
}

// Within one root an earlier emulator wins even from a later subfolder: Ryubing/keys beats
// yuzu/system, and Ryubing/system then beats Ryubing/keys. A directory named prod.keys is not a
// key file.
TEST(FindSwitchKeys, EmulatorOrderComesBeforeSubFolderOrderAndTheFirstRootBeforeTheSecond) {
  TempFolder first;
  TempFolder second;
  EXPECT_EQ(find_switch_keys(first.path(), second.path()).found, false);

  write_file(second / "Ryujinx" / "system" / "prod.keys", "k");
  EXPECT_EQ(find_switch_keys(first.path(), second.path()).path,
            (second / "Ryujinx" / "system" / "prod.keys").string());

  write_file(first / "yuzu" / "system" / "prod.keys", "k");
  write_file(first / "Ryubing" / "keys" / "prod.keys", "k");
  EXPECT_EQ(find_switch_keys(first.path(), second.path()).path,
            (first / "Ryubing" / "keys" / "prod.keys").string());
  write_file(first / "Ryubing" / "system" / "prod.keys", "k");
  auto found = find_switch_keys(first.path(), std::nullopt);
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.path, (first / "Ryubing" / "system" / "prod.keys").string());

  TempFolder folder_only;
  fs::create_directories(folder_only / "eden" / "keys" / "prod.keys");
  EXPECT_FALSE(find_switch_keys(folder_only.path(), std::nullopt).found);
  nlohmann::ordered_json none = find_switch_keys(std::nullopt, std::nullopt);
  EXPECT_EQ(none.dump(), R"({"found":false,"path":null})");
}

// The config file, added second, replaces the data one as the answer.
TEST(SwitchKeysStatus, LooksInTheUsersConfigurationThenDataFolders) {
  EngineWorld world;
  write_file(world.root() / "data" / "yuzu" / "keys" / "prod.keys", "k");
  auto status = switch_keys_status();
  EXPECT_TRUE(status.found);
  EXPECT_EQ(status.path, (world.root() / "data" / "yuzu" / "keys" / "prod.keys").string());
  write_file(world.root() / "config" / "suyu" / "keys" / "prod.keys", "k");
  EXPECT_EQ(switch_keys_status().path, (world.root() / "config" / "suyu" / "keys" / "prod.keys").string());
}

}  // namespace
}  // namespace lumavrik::engines
