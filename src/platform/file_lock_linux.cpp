// flock(2) locks, which belong to one open file and end with the process that holds them, so a
// killed program's lock is free at once. A lock file is removed by its holder before the lock is
// given up; whoever then gets the lock on the removed file sees its name gone and tries again.
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <utility>

namespace lumavrik::platform {

namespace fs = std::filesystem;

namespace {

// Whether `path` still names the file open as `fd`.
bool still_named(int fd, const fs::path& path) {
  struct stat open {}, named {};
  if (::fstat(fd, &open) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

Status take(int fd, int how) {
  while (::flock(fd, how) != 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  return {};
}

Result<std::optional<LockFile>> lock_at(const fs::path& path, bool wait,
                                        const std::function<LockFile(UniqueFd)>& make) {
  while (true) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return fail(os_error_text(errno));
    if (::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK && !wait) return std::optional<LockFile>();
      return fail(os_error_text(errno));
    }
    if (still_named(fd.get(), path)) return std::optional<LockFile>(make(std::move(fd)));
  }
}

}  // namespace

Result<LockFile> LockFile::acquire(const fs::path& path) {
  auto lock = lock_at(path, true, [&](UniqueFd fd) { return LockFile(path, std::move(fd)); });
  if (!lock) return fail(lock.error());
  return std::move(**lock);
}

Result<std::optional<LockFile>> LockFile::try_acquire(const fs::path& path) {
  return lock_at(path, false, [&](UniqueFd fd) { return LockFile(path, std::move(fd)); });
}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
  }
  return *this;
}

LockFile::~LockFile() {
  release();
}

void LockFile::release() noexcept {
  if (!fd_) return;
  // Removed while still held: nobody can lock this file and believe it is the one at `path`.
  ::unlink(path_.c_str());
  fd_.reset();
}

Result<bool> lock_new_file(int fd, const fs::path& path) {
  if (auto taken = take(fd, LOCK_EX); !taken) return fail(taken.error());
  return still_named(fd, path);
}

bool remove_file_unless_locked(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  if (!still_named(fd.get(), path)) return false;
  return ::unlink(path.c_str()) == 0;
}

}  // namespace lumavrik::platform
