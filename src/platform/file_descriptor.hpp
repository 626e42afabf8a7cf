// An owned file descriptor, and whole-file reads and writes through descriptors that go on after
// EINTR and short counts.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace lumavrik::platform {

// Closes its descriptor when it goes; -1 stands for none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and answers what close() answered, for writers that must see a failed close.
  int close() { return ::close(std::exchange(fd_, -1)); }
  // Gives the descriptor up, open, to whoever keeps it from now on.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Everything the file holds.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// A regular file opened for reading, without blocking: a FIFO, device or folder is refused with
// `refusal`, so a path chosen by the user can neither stall the caller nor feed it without end.
inline constexpr std::string_view kNotARegularFile = "Ce chemin n'est pas un fichier";
Result<UniqueFd> open_regular_file(const std::filesystem::path& path,
                                   std::string_view refusal = kNotARegularFile);

// The whole content of a regular file of at most `limit` bytes. The file is opened without blocking
// and a FIFO, device or folder is refused, so a path chosen by the user can neither stall the caller
// nor feed it without end.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit);

// A regular file opened for writing and emptied, created (0666 less the umask) when absent. Opened
// without blocking; anything but a regular file is refused before a byte is written.
Result<UniqueFd> create_regular_file(const std::filesystem::path& path);

// A regular file mapped read-only: its bytes come from the page cache as they are read, and none of
// them is copied into memory of the process's own, whatever the file's size. The file must not
// shrink while it is mapped.
class MappedFile {
 public:
  static Result<MappedFile> open(const std::filesystem::path& path);
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Writes all of `bytes` to `fd`.
Status write_all(int fd, std::string_view bytes);

// Marks a descriptor opened by code that cannot ask for O_CLOEXEC itself (Asio's sockets, libcurl's)
// so no child inherits it.
Status set_close_on_exec(int fd);

// How many descriptors this process may hold at once (the soft RLIMIT_NOFILE).
std::size_t open_file_limit();

}  // namespace lumavrik::platform
