// The library folder commands of commands.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "library/commands.hpp"
#include "settings/settings_file.hpp"
#include "support/library_fixture.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::library {
namespace {

using lumavrik::library_fixture::write_library_folders;
using lumavrik::testing::TempHome;
using lumavrik::testing::write_file;

// Reads the settings file back from disk, so each check sees what add_library_path actually wrote.
// A missing or unreadable settings file fails the test and yields an empty list.
std::vector<std::string> stored_folders() {
  auto path = settings::settings_path();
  auto stored = settings::read_settings_file(*path);
  EXPECT_TRUE(stored);
  return stored ? stored->folders : std::vector<std::string>{};
}

TEST(LibraryFolders, AddsTheFolderOrTheFolderHoldingAFile) {
  TempHome home;
  auto games = (home.root() / "games").string();
  auto snes = (home.root() / "snes").string();
  write_file(home.root() / "games/a.gba", "x");
  write_file(home.root() / "snes/b.sfc", "x");
  write_library_folders({});

  struct Case {
    std::string sent;
    std::string answer;
    std::vector<std::string> folders;
  };
  // The cases share one settings file and run in order, so each expectation depends on the earlier
  // ones. A file path answers its parent folder, and a missing child falls back to the existing
  // parent. A second folder is appended after the first, and a folder already listed is not stored
  // twice.
  const std::vector<Case> cases = {
      {games + "/a.gba", games, {games}},
      {games + "/", games + "/", {games}},  // answered as derived, stored normalised
      {games + "/sub-not-there", games, {games}},
      {snes, snes, {games, snes}},
      {games + "/a.gba/", games, {games, snes}},
  };
  for (const auto& c : cases) {
    auto added = add_library_path(c.sent);
    ASSERT_TRUE(added) << c.sent << ": " << added.error();
    EXPECT_EQ(*added, c.answer) << c.sent;
    EXPECT_EQ(stored_folders(), c.folders) << c.sent;
  }
}

TEST(LibraryFolders, AFolderAlreadyListedRewritesTheSettingsWithTheListUnchanged) {
  TempHome home;
  auto games = (home.root() / "games").string();
  write_file(home.root() / "games/a.gba", "x");
  write_library_folders({games});
  // The mode is loosened to 0644 first, so the later 0600 check passes only if the settings file
  // was written again rather than left untouched.
  auto settings_file = *settings::settings_path();
  ::chmod(settings_file.c_str(), 0644);
  // games/sub does not exist, so it resolves to games, which is already listed. Neither this call
  // nor the next adds a second entry.
  ASSERT_TRUE(add_library_path(games + "/sub"));
  ASSERT_EQ(add_library_path(games), games);
  EXPECT_EQ(stored_folders(), std::vector<std::string>{games});
  struct stat info {};
  ::stat(settings_file.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // written anew
}

TEST(LibraryFolders, RefusesPathsWithoutAnExistingFolder) {
  TempHome home;
  write_library_folders({});
  struct Case {
    std::string sent;
    std::string error;
  };
  // An empty path gets its own message. A relative path gets the same message as an absolute path
  // under a missing folder.
  for (const auto& c : {Case{"", "Chemin invalide"},
                        Case{(home.root() / "absent/file.gba").string(), "Ce chemin n'est pas un dossier"},
                        Case{"relative.gba", "Ce chemin n'est pas un dossier"}}) {
    auto added = add_library_path(c.sent);
    ASSERT_FALSE(added) << c.sent;
    EXPECT_EQ(added.error(), c.error) << c.sent;
  }
  // Refused paths leave the stored list empty.
  EXPECT_TRUE(stored_folders().empty());
}

TEST(LibraryFolders, RevealOpensTheFolderHoldingThePathNeverThePathItself) {
  std::vector<std::string> opened;
  // Records each target instead of opening anything, so the test can check which folders would be
  // shown.
  settings::Opener opener = [&](const std::string& target) -> Status {
    opened.push_back(target);
    return {};
  };
  // The folder comes from the path text alone: /does/not is opened though it need not exist, and
  // /top.iso opens the root.
  EXPECT_TRUE(reveal_in_folder("/games/snes/Zelda.sfc", opener));
  EXPECT_TRUE(reveal_in_folder("/does/not/exist.iso", opener));
  EXPECT_TRUE(reveal_in_folder("/top.iso", opener));
  EXPECT_EQ(opened, (std::vector<std::string>{"/games/snes", "/does/not", "/"}));
  // No folder part: nothing to show, like a path that does not exist.
  for (const auto* bare : {"", "game.iso", "/"}) EXPECT_TRUE(reveal_in_folder(bare, opener)) << bare;
  // The bare paths succeeded without reaching the opener, so the count stays at three.
  EXPECT_EQ(opened.size(), 3u);

  settings::Opener broken = [](const std::string&) -> Status {
    return fail("No such file or directory (os error 2)");
  };
  // An opener failure comes back with a French prefix placed before the opener's own message.
  auto failed = reveal_in_folder("/games/a.iso", broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Impossible d'ouvrir le dossier : No such file or directory (os error 2)");
}

}  // namespace
}  // namespace lumavrik::library
