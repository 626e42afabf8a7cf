#include "platform/file_descriptor.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "library/test_files.hpp"

namespace lumavrik::platform {
namespace {

using library::testing::TempFolder;
using library::testing::write_file;

// Sizes around the reads' step and past a large page, each read back byte for byte.
TEST(FileDescriptor, AWholeFileReadsBackExactly) {
  TempFolder dir;
  for (std::size_t size : {0u, 1u, 65'535u, 65'536u, 65'537u, 3u << 20}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
    const auto file = write_file(dir / std::to_string(size), bytes);
    auto read = read_regular_file(file, size);
    ASSERT_TRUE(read) << size << ": " << read.error();
    EXPECT_EQ(*read, bytes) << size;
  }
}

TEST(FileDescriptor, AFileLargerThanTheLimitIsRefused) {
  TempFolder dir;
  const auto file = write_file(dir / "f", std::string(100, 'x'));
  EXPECT_FALSE(read_regular_file(file, 99));
  EXPECT_TRUE(read_regular_file(file, 100));
}

// A file whose size the system gives as 0 is still read to its end.
TEST(FileDescriptor, AFileIsReadToItsEndWhateverItsSizeSays) {
  struct stat info {};
  ASSERT_EQ(::stat("/proc/self/status", &info), 0);
  ASSERT_EQ(info.st_size, 0);
  auto read = read_regular_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->starts_with("Name:")) << *read;
  EXPECT_NE(read->find("VmRSS:"), std::string::npos);
}

TEST(FileDescriptor, OnlyRegularFilesAreRead) {
  TempFolder dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_FALSE(read_regular_file(dir / "pipe", 10));
  EXPECT_FALSE(read_regular_file(dir.path(), 10));
  EXPECT_FALSE(read_regular_file(dir / "absent", 10));
}

}  // namespace
}  // namespace lumavrik::platform
