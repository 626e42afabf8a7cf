// A chain of folders deeper than any path may be long, for walks and scans that must not lose it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace lumavrik::testing {

// A chain of `depth` folders, each named `name`, below `root`, each holding a file "f.gba"; made and
// removed through descriptors, so that no path is opened whole (the deepest may pass PATH_MAX).
class DeepChain final {
 public:
  DeepChain(const std::filesystem::path& root, int depth, std::string name)
      : root_(root), depth_(depth), name_(std::move(name)) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth; ++i) {
      EXPECT_EQ(::mkdirat(fd, name_.c_str(), 0700), 0);
      int child = ::openat(fd, name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = child;
      int file = ::openat(fd, "f.gba", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      EXPECT_GE(file, 0);
      ::close(file);
    }
    ::close(fd);
  }
  ~DeepChain() {
    // Bottom up: the deepest folder is emptied first, each parent reached through "..".
    int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth_; ++i) {
      int child = ::openat(fd, name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = child;
    }
    for (int i = 0; i < depth_; ++i) {
      ::unlinkat(fd, "f.gba", 0);
      int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = parent;
      ::unlinkat(fd, name_.c_str(), AT_REMOVEDIR);
    }
    ::close(fd);
  }

 private:
  std::filesystem::path root_;
  int depth_;
  std::string name_;
};

}  // namespace lumavrik::testing
