#include "platform/folder_walk.hpp"

#include <gtest/gtest.h>
#include <limits.h>

#include <filesystem>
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

}  // namespace
}  // namespace lumavrik::platform
