#include "platform/folder_walk.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <limits.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/deep_folders.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::platform {
namespace {

using testing::DeepChain;
using testing::TempFolder;

int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(FolderWalk, DepthCostsNoDescriptorsAndNoPathIsTooLongToWalk) {
  TempFolder root;
  // Deeper than the walk keeps descriptors for, and longer than any path may be.
  constexpr int kDepth = 80;
  DeepChain chain(root.path(), kDepth, std::string(60, 'd'));
  const int before = open_descriptors();
  int files = 0;
  int most_open = 0;
  std::size_t longest = 0;
  walk_folder(root.path().string(), [&](const WalkEntry& entry) {
    if (entry.type() == EntryType::RegularFile) {
      ++files;
      EXPECT_EQ(entry.name(), "f.gba");
      EXPECT_EQ(entry.size(), std::uint64_t{0});
    }
    longest = std::max(longest, entry.path().size());
    if (files % 100 == 0) most_open = std::max(most_open, open_descriptors() - before);
    return WalkStep::Continue;
  });
  EXPECT_EQ(files, kDepth);
  EXPECT_GT(longest, std::size_t{PATH_MAX});
  EXPECT_LT(most_open, 80);
}

TEST(FolderWalk, ListsEveryEntryOfAFolderLargerThanOneReadOfItsListingInNameOrder) {
  TempFolder root;
  // About 190 KiB of listing, several times what one read of it brings; made last name first, so
  // that an order of making is no name order.
  constexpr int kFiles = 3000;
  std::set<std::string> expected;
  for (int i = kFiles - 1; i >= 0; --i) {
    std::string name = fmt::format("{:04} {}.gba", i, std::string(40, 'n'));
    std::ofstream(root.path() / name) << "x";
    expected.insert((root.path() / name).string());
  }
  std::filesystem::create_directory(root.path() / "sub");
  std::ofstream(root.path() / "sub" / "inner.nes") << "x";
  std::filesystem::create_symlink("sub", root.path() / "link");
  expected.insert((root.path() / "sub" / "inner.nes").string());

  std::vector<std::string> files;
  std::vector<std::string> folders, links;
  walk_folder(root.path().string(), [&](const WalkEntry& entry) {
    if (entry.type() == EntryType::RegularFile) files.emplace_back(entry.path());
    if (entry.type() == EntryType::Directory) folders.emplace_back(entry.name());
    if (entry.type() == EntryType::Symlink) links.emplace_back(entry.name());
    return WalkStep::Continue;
  });
  // Every file once, in byte order of the paths: "sub" and its file come after the digits.
  EXPECT_EQ(files, std::vector<std::string>(expected.begin(), expected.end()));
  // The root, then its one folder; "." and ".." are no entries, and the link is not followed.
  EXPECT_EQ(folders.size(), std::size_t{2});
  EXPECT_EQ(folders.back(), "sub");
  EXPECT_EQ(links, std::vector<std::string>{"link"});
}

}  // namespace
}  // namespace lumavrik::platform
