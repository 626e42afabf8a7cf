// Locks that another program can see: flock on a lock file, or on the file a job is writing, so
// that a second program (another data folder, the same program file) leaves work under way alone.
#pragma once

#include <filesystem>
#include <optional>

#include "common/result.hpp"
#include "platform/file_descriptor.hpp"

namespace lumavrik::platform {

// A lock file held from its creation to its removal. Whoever holds it may work on what it guards;
// the file goes when the lock is given up, so none stays behind.
class LockFile {
 public:
  // Waits until the lock at `path` (created when missing) is this one's.
  static Result<LockFile> acquire(const std::filesystem::path& path);
  // The lock when nobody holds it; nothing when somebody does.
  static Result<std::optional<LockFile>> try_acquire(const std::filesystem::path& path);

  LockFile(LockFile&& other) noexcept = default;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

 private:
  LockFile(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  void release() noexcept;
  std::filesystem::path path_;
  UniqueFd fd_;
};

// Locks the file just made and open as `fd` at `path`. False when a cleaner removed it before the
// lock was taken: the caller makes another.
Result<bool> lock_new_file(int fd, const std::filesystem::path& path);

// Removes the regular file `path` unless a program holds its lock (lock_new_file). Answers whether
// it was removed.
bool remove_file_unless_locked(const std::filesystem::path& path);

}  // namespace lumavrik::platform
