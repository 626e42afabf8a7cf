/*
 * Checks that the running program's path resolves to an absolute regular file. It also checks that
 * a staged replacement is created beside its target and vanishes when dropped without commit,
 * leaving the target intact. On commit, it replaces the target whole and keeps the target's mode.
 */
#include "platform/executable.hpp"

#include <gtest/gtest.h>

#include "support/fake_programs.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::platform {
namespace {

using testing::TempFolder;
using testing::read_file;
using testing::write_file;

TEST(Executable, TheRunningProgramIsFound) {
  auto self = current_executable();
  ASSERT_TRUE(self.has_value()) << self.error();
  EXPECT_TRUE(self->is_absolute());
  EXPECT_TRUE(std::filesystem::is_regular_file(*self));
}

TEST(Executable, AStagedFileReplacesTheTargetWholeOrNotAtAll) {
  TempFolder folder;
  auto target = testing::write_script(folder / "lumavrik", "echo old\n");
  // The mode 0750 is set so the commit can be shown to carry it over to the new file.
  std::filesystem::permissions(target, std::filesystem::perms(0750));
  {
    auto staged = StagedReplacement::create(target);
    ASSERT_TRUE(staged.has_value()) << staged.error();
    EXPECT_EQ(staged->path().parent_path(), folder.path());
    write_file(staged->path(), "half a new version");
  }
  // Never committed: gone, and the target untouched.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
  EXPECT_EQ(read_file(target), "#!/bin/sh\necho old\n");

  auto staged = StagedReplacement::create(target);
  ASSERT_TRUE(staged.has_value());
  write_file(staged->path(), "#!/bin/sh\necho new\n");
  ASSERT_TRUE(staged->commit().has_value());
  EXPECT_EQ(read_file(target), "#!/bin/sh\necho new\n");
  EXPECT_EQ(testing::file_mode(target), 0750u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

  // Creation fails both for a missing target and for a folder.
  EXPECT_FALSE(StagedReplacement::create(folder / "missing").has_value());
  EXPECT_FALSE(StagedReplacement::create(folder.path()).has_value());
}

}  // namespace
}  // namespace lumavrik::platform
