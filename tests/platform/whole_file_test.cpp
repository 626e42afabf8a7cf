/*
 * Checks that write_whole_file and write_whole_file_at replace a file as a whole. A fill callback
 * writes into a descriptor, and the new content takes the file's name only when the fill succeeds.
 * Each test runs twice through write_either, once by path and once relative to a folder
 * descriptor, and then lists the folder to make sure no temporary file is left.
 */
#include "platform/whole_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "library/test_files.hpp"
#include "platform/file_descriptor.hpp"

namespace lumavrik::platform {
namespace {

using library::testing::TempFolder;
using library::testing::write_file;
namespace fs = std::filesystem;

// Sorted, so the comparison does not depend on directory order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// lstat reads a link's own mode, not its target's. The mask keeps the permission and special bits.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// Both ways in: by path and inside a folder open as a path-only descriptor.
template <typename Fill>
Status write_either(bool at_folder, const fs::path& path, mode_t mode, Fill fill) {
  if (!at_folder) return write_whole_file(path, mode, fill);
  // An O_PATH descriptor is enough to refer to the folder for the *at call. UniqueFd closes it
  // afterwards.
  UniqueFd folder(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return write_whole_file_at(folder.get(), path.filename().native(), mode, fill);
}

TEST(WholeFile, ANewFileHasItsModeWhileWrittenNoChildSeesItAndALinkIsReplacedNotFollowed) {
  for (const bool at_folder : {false, true}) {
    TempFolder dir;
    const auto outside = write_file(dir / "outside", "kept");
    const auto path = dir / "settings.json";
    fs::create_symlink(outside, path);
    // The fill checks the descriptor it is handed, before writing a byte: it must already have
    // mode 0600 and close-on-exec.
    auto written = write_either(at_folder, path, 0600, [&](int fd) -> Status {
      struct stat info {};
      EXPECT_EQ(::fstat(fd, &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0600u) << "secrets are never readable by others, even half written";
      EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
      return write_all(fd, "new");
    });
    ASSERT_TRUE(written) << written.error();
    EXPECT_FALSE(fs::is_symlink(path)) << at_folder;
    EXPECT_EQ(*read_whole_file(path), "new");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(*read_whole_file(outside), "kept");
    // Exactly these two names, so the link was replaced in place and no temporary file remains.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"outside", "settings.json"}));
  }
}

TEST(WholeFile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  for (const bool at_folder : {false, true}) {
    TempFolder dir;
    const auto path = write_file(dir / "12.png", "old cover");
    // The fill writes part of the content, then fails. Its error must come back unchanged, and the
    // old content must stay.
    auto written = write_either(at_folder, path, 0644, [](int fd) -> Status {
      LUMAVRIK_TRY(write_all(fd, "half"));
      return fail("disque plein");
    });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "disque plein");
    EXPECT_EQ(*read_whole_file(path), "old cover");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"12.png"}) << at_folder;
  }
}

}  // namespace
}  // namespace lumavrik::platform
