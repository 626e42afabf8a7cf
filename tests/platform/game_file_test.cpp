/*
 * Checks the game-file readers on small files in a temporary folder. read_game_file reads a whole
 * file only when it fits the limit. GameFile::open accepts only regular files, and its positioned
 * reads either need every asked byte or take what lies before the end.
 */
#include "platform/game_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <span>

#include "library/test_files.hpp"

namespace lumavrik::platform {
namespace {

using library::testing::TempFolder;
using library::testing::write_file;

TEST(GameFile, WholeReadsStopAtTheLimit) {
  TempFolder dir;
  const auto file = write_file(dir / "f", "0123456789");
  EXPECT_EQ(read_game_file(file, 10), "0123456789");
  // A limit one byte below the size of 10 gives nullopt; a limit equal to the size is enough.
  EXPECT_EQ(read_game_file(file, 9), std::nullopt);
  EXPECT_EQ(read_game_file(write_file(dir / "empty", ""), 0), "");
}

TEST(GameFile, OnlyRegularFilesOpen) {
  TempFolder dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_FALSE(GameFile::open(dir / "pipe"));
  EXPECT_FALSE(GameFile::open(dir.path()));
  EXPECT_FALSE(GameFile::open("/dev/zero"));
  EXPECT_FALSE(GameFile::open(dir / "absent"));
}

TEST(GameFile, PositionedReadsHonourTheEndOfFile) {
  TempFolder dir;
  auto file = GameFile::open(write_file(dir / "f", "abcdef"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 6u);
  EXPECT_EQ(file->read_exact_at(2, 4), "cdef");
  // Offset 2 plus 5 bytes reaches 7, past a size of 6, so the exact read fails; read_at_most(4,
  // 10) keeps the two bytes left.
  EXPECT_EQ(file->read_exact_at(2, 5), std::nullopt);
  EXPECT_EQ(file->read_at_most(4, 10), "ef");
  EXPECT_EQ(file->read_at_most(10, 4), "");
  // kFar plus 4 overflows a 64-bit offset; the reads are still expected to give nothing rather
  // than data from a wrapped offset.
  constexpr auto kFar = std::numeric_limits<std::uint64_t>::max() - 1;
  EXPECT_EQ(file->read_exact_at(kFar, 4), std::nullopt);
  EXPECT_EQ(file->read_at_most(kFar, 4), "");

  // Into a buffer: only the bytes that came are written.
  std::string buffer(10, 'z');
  // The count returned is the bytes written; the rest of the buffer keeps its 'z'.
  EXPECT_EQ(file->read_at_most(4, std::span<char>(buffer)), 2u);
  EXPECT_EQ(buffer, "efzzzzzzzz");
  EXPECT_EQ(file->read_at_most(kFar, std::span<char>(buffer)), 0u);
}

}  // namespace
}  // namespace lumavrik::platform
