// Temporary files made in the destination's folder (with mkostemp, or by name through the folder's
// descriptor), so the rename stays on one file system; a failure removes the temporary file and
// leaves the destination as it was.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <utility>

#include "platform/file_descriptor.hpp"
#include "platform/whole_file.hpp"

namespace lumavrik::platform {
namespace fs = std::filesystem;

namespace {

// Opens "." relative to `folder` with O_RDONLY, since a path-only descriptor cannot be flushed. A
// failed open or fsync is silently skipped.
void sync_folder_at(int folder) {
  // The descriptor may be a path-only one, which cannot be flushed.
  UniqueFd readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable) (void)::fsync(readable.get());
}

// The file is written; what is left is to make it last and visible.
Status finish(int fd, mode_t mode) {
  // fchmod sets the mode exactly, without the umask, and it comes before fsync so the mode is
  // flushed with the data.
  if (::fchmod(fd, mode) != 0) return fail(os_error(errno));
  if (::fsync(fd) != 0) return fail(os_error(errno));
  return {};
}

}  // namespace

void sync_folder(const fs::path& folder) {
  // A destination with no parent path, such as "notes.txt", has its folder flushed as the current
  // one.
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) (void)::fsync(fd.get());
}

Status put_in_place(int fd, const fs::path& temporary, const fs::path& destination, mode_t mode) {
  // Owning the descriptor at once closes it on every return path, including a failed finish.
  UniqueFd owned(fd);
  LUMAVRIK_TRY(finish(owned.get(), mode));
  // A write error deferred by the file system can first show at close, so close is checked before
  // the rename.
  if (owned.close() != 0) return fail(os_error(errno));
  if (::rename(temporary.c_str(), destination.c_str()) != 0) return fail(os_error(errno));
  sync_folder(destination.parent_path());
  return {};
}

Result<TemporaryFile> TemporaryFile::create(const fs::path& path) {
  // For "/a/b.json" the pattern is "/a/b.json.lumavrik-tmp-XXXXXX". mkostemp overwrites the X's in
  // place, so `pattern` becomes the real name, created exclusively with mode 0600.
  std::string pattern = path.native() + std::string(kWholeFileMark) + "XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  return TemporaryFile(fd, fs::path(std::move(pattern)));
}

// The moved-from object is left with fd -1 and an empty path, so its destructor removes nothing.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, {})) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    // The file this object held is closed and removed before the other's is taken.
    discard();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TemporaryFile::~TemporaryFile() {
  discard();
}

void TemporaryFile::discard() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  // Repeated calls do nothing, since the path is cleared after its unlink.
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

Status TemporaryFile::commit(const fs::path& destination, mode_t mode) {
  // A moved-from or already committed object fails with EBADF.
  if (fd_ < 0) {
    discard();
    return fail(os_error(EBADF));
  }
  // fd_ is set to -1 before the call, since put_in_place closes the descriptor on every path.
  // discard then only unlinks the temporary name.
  if (auto placed = put_in_place(std::exchange(fd_, -1), path_, destination, mode); !placed) {
    discard();
    return placed;
  }
  // The name no longer exists after the rename; clearing it keeps the destructor from unlinking
  // it.
  path_.clear();
  return {};
}

Status write_whole_file(const fs::path& path, mode_t mode, const std::function<Status(int)>& fill) {
  auto file = TemporaryFile::create(path);
  if (!file) return fail(std::move(file.error()));
  // The mode is set before `fill` runs, so the file has its final mode while being written. On
  // failure the TemporaryFile destructor removes the file.
  if (::fchmod(file->fd(), mode) != 0) return fail(os_error(errno));
  LUMAVRIK_TRY(fill(file->fd()));
  return file->commit(path, mode);
}

Status write_whole_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  return write_whole_file(path, mode, [&](int fd) { return write_all(fd, bytes); });
}

Status write_whole_file_through(const fs::path& path, const fs::path& temporary, std::string_view bytes,
                                mode_t mode) {
  // The fixed name is reused: O_TRUNC empties a leftover, and O_NOFOLLOW refuses a link placed at
  // that name.
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(os_error(errno));
  LUMAVRIK_TRY(write_all(fd.get(), bytes));
  // release hands the descriptor to put_in_place, which closes it. On failure the temporary file
  // stays, as the header says.
  return put_in_place(fd.release(), temporary, path, mode);
}

Result<TemporaryFileAt> TemporaryFileAt::create(int folder, std::string_view name) {
  // mkostemp's pattern, made here because mkostemp takes no folder descriptor.
  thread_local std::mt19937_64 random{std::random_device{}()};
  constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0;; ++attempt) {
    std::string temporary = std::string(name) + std::string(kWholeFileMark);
    for (int i = 0; i < 6; ++i) temporary += kAlphabet[random() % kAlphabet.size()];
    // O_EXCL makes a taken name fail with EEXIST, and a new name is drawn. Attempts 0 through 100
    // give at most 101 tries.
    int fd = ::openat(folder, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return TemporaryFileAt(folder, fd, std::move(temporary));
    if (errno != EEXIST || attempt >= 100) return fail(os_error(errno));
  }
}

// The folder descriptor is only copied, never owned: neither discard nor the destructor closes it.
TemporaryFileAt::TemporaryFileAt(TemporaryFileAt&& other) noexcept
    : folder_(other.folder_), fd_(std::exchange(other.fd_, -1)), name_(std::exchange(other.name_, {})) {}

TemporaryFileAt& TemporaryFileAt::operator=(TemporaryFileAt&& other) noexcept {
  if (this != &other) {
    discard();
    folder_ = other.folder_;
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::exchange(other.name_, {});
  }
  return *this;
}

TemporaryFileAt::~TemporaryFileAt() {
  discard();
}

void TemporaryFileAt::discard() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  // Removed through the folder descriptor, so a path changed meanwhile does not redirect it.
  if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  name_.clear();
}

Status TemporaryFileAt::commit(std::string_view name, mode_t mode) {
  // Every failure goes through here, so the temporary file is removed before the error returns.
  auto failed = [&](Error error) -> Status {
    discard();
    return fail(std::move(error));
  };
  if (fd_ < 0) return failed(os_error(EBADF));
  if (auto finished = finish(fd_, mode); !finished) return failed(std::move(finished.error()));
  // fd_ is cleared before close, so discard never closes the descriptor a second time.
  if (::close(std::exchange(fd_, -1)) != 0) return failed(os_error(errno));
  const std::string target(name);
  // Both names resolve in the same folder descriptor, so the rename stays in that folder even if
  // its path is replaced.
  if (::renameat(folder_, name_.c_str(), folder_, target.c_str()) != 0) return failed(os_error(errno));
  name_.clear();
  // Runs after name_ is cleared: the file is in place, and a failed flush is not reported.
  sync_folder_at(folder_);
  return {};
}

Status write_whole_file_at(int folder, std::string_view name, mode_t mode,
                           const std::function<Status(int)>& fill) {
  auto file = TemporaryFileAt::create(folder, name);
  if (!file) return fail(std::move(file.error()));
  if (::fchmod(file->fd(), mode) != 0) return fail(os_error(errno));
  // When `fill` fails, the TemporaryFileAt destructor removes the new file.
  LUMAVRIK_TRY(fill(file->fd()));
  return file->commit(name, mode);
}

}  // namespace lumavrik::platform
