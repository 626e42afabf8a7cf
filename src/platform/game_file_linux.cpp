// Game-file reads on Linux: open(2) with O_NONBLOCK so a FIFO never blocks, fstat to insist on a regular
// file, pread for positioned reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "platform/game_file.hpp"

namespace lumavrik::platform {

std::optional<GameFile> GameFile::open(const std::filesystem::path& path) {
  return open(path.c_str());
}

std::optional<GameFile> GameFile::open(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(fd);
    return std::nullopt;
  }
  return GameFile(fd, static_cast<std::uint64_t>(st.st_size));
}

GameFile::GameFile(GameFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

GameFile& GameFile::operator=(GameFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

GameFile::~GameFile() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// pread takes a signed offset.
bool offset_fits(std::uint64_t offset, std::size_t count) {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  return offset <= max && count <= max - offset;
}

}  // namespace

std::optional<std::string> GameFile::read_exact_at(std::uint64_t offset, std::size_t count) const {
  if (!offset_fits(offset, count)) return std::nullopt;
  std::string out(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = ::pread(fd_, out.data() + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return out;
}

std::string GameFile::read_at_most(std::uint64_t offset, std::size_t count) const {
  std::string out(count, '\0');
  out.resize(read_at_most(offset, std::span<char>(out)));
  return out;
}

std::size_t GameFile::read_at_most(std::uint64_t offset, std::span<char> into) const {
  if (!offset_fits(offset, into.size())) return 0;
  ssize_t n = ::pread(fd_, into.data(), into.size(), static_cast<off_t>(offset));
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}

std::optional<std::string> GameFile::read_all(std::size_t limit) const {
  if (size_ > limit) return std::nullopt;
  // Read to the end rather than trusting the size: the file may have changed since fstat.
  std::string out;
  out.resize(static_cast<std::size_t>(size_) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (out.size() > limit) return std::nullopt;
      out.resize(std::min(out.size() * 2, limit + 1));
    }
    const std::size_t wanted = out.size() - got;
    ssize_t n = ::pread(fd_, out.data() + got, wanted, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
    // A regular file reads short only at its end: no second call to be told so.
    if (static_cast<std::size_t>(n) < wanted) break;
  }
  if (got > limit) return std::nullopt;
  out.resize(got);
  return out;
}

std::optional<std::string> read_game_file(const std::filesystem::path& path, std::size_t limit) {
  auto file = GameFile::open(path);
  if (!file) return std::nullopt;
  return file->read_all(limit);
}

}  // namespace lumavrik::platform
