// Whole-file reads and descriptor writes with POSIX calls.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/file_descriptor.hpp"
#include "platform/memory.hpp"

namespace lumavrik::platform {

// Reads in 64 KiB chunks until read returns 0, retrying on EINTR. An open failure is reported with
// os_error and a read failure with os_error_text.
Result<std::string> read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(os_error(errno));
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

namespace {

// Retries only while open is interrupted. Any other failure returns -1 with errno still set, which
// callers read straight away.
int open_retrying(const std::filesystem::path& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

// O_NONBLOCK stops the open of a FIFO with no writer from waiting, and O_NOCTTY stops a terminal
// from becoming the controlling terminal. The type is checked with fstat on the opened descriptor,
// so the check applies to exactly what was opened.
Result<UniqueFd> open_regular_file(const std::filesystem::path& path, std::string_view refusal) {
  UniqueFd fd(open_retrying(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return fail(os_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail(std::string(refusal));
  return fd;
}

// The size is taken once from fstat. The descriptor closes on return, and under POSIX the mapping
// stays valid after that.
Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  auto opened = open_regular_file(path);
  if (!opened) return fail(std::move(opened.error()));
  struct stat info {};
  if (::fstat(opened->get(), &info) != 0) return fail(os_error_text(errno));
  const auto size = static_cast<std::size_t>(info.st_size);
  // An empty file cannot be mapped; it reads as no bytes.
  if (size == 0) return MappedFile(nullptr, 0);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, opened->get(), 0);
  if (data == MAP_FAILED) return fail(os_error_text(errno));
  // Read once from start to end: pages behind the reader may go as soon as they were read.
  (void)::madvise(data, size, MADV_SEQUENTIAL);
  return MappedFile(data, size);
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  auto opened = open_regular_file(path);
  if (!opened) return fail(std::move(opened.error()));
  UniqueFd fd = std::move(*opened);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
  const auto too_large = [&] {
    // The limit is reported in MiB, rounded down.
    return fail(fmt::format("Fichier trop volumineux (plus de {} Mio)", limit >> 20));
  };
  // This is a first check against the size fstat reported. The loop checks again after each round.
  if (static_cast<std::uint64_t>(info.st_size) > limit) return too_large();
  // Read to the end rather than trusting the size: the file may grow after fstat. The bytes go straight
  // into the text, given room for the whole file and a little more to see its end.
  constexpr std::size_t kStep = 64 * 1024;
  std::string text;
  std::optional<std::string> error;
  bool ended = false;
  // The first round has room for st_size + 64 KiB. Later rounds add max(half the text so far, 64
  // KiB). For a 100 KiB file, the buffer first grows to 164 KiB, the reads return 100 KiB and then
  // 0, and the text ends at 100 KiB.
  for (std::size_t room = static_cast<std::size_t>(info.st_size) + kStep; !ended && !error;
       room = std::max(text.size() / 2, kStep)) {
    text.resize_and_overwrite(text.size() + room, [&](char* data, std::size_t size) {
      prefer_large_pages(data, size);
      // size - room is what earlier rounds kept, so reads fill only the new room. The returned
      // used becomes the string's final length.
      std::size_t used = size - room;
      while (used < size) {
        const ssize_t got = ::read(fd.get(), data + used, size - used);
        if (got < 0 && errno == EINTR) continue;
        // An error also ends the loop. The partial text is dropped by the check after the loop.
        if (got < 0) error = os_error_text(errno);
        if (got <= 0) {
          ended = true;
          break;
        }
        used += static_cast<std::size_t>(got);
      }
      return used;
    });
    // A file that keeps growing is stopped within one round of room past the limit.
    if (text.size() > limit) return too_large();
  }
  if (error) return fail(std::move(*error));
  return text;
}

Result<UniqueFd> create_regular_file(const std::filesystem::path& path) {
  // No O_TRUNC: what the path names is checked before anything is emptied.
  UniqueFd fd(open_retrying(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
  if (!fd) return fail(os_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail(std::string(kNotARegularFile));
  // The file is emptied only once the descriptor is known to be a regular file.
  if (::ftruncate(fd.get(), 0) != 0) return fail(os_error_text(errno));
  return fd;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // write may accept fewer bytes than offered, so the rest is offered again.
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

Status set_close_on_exec(int fd) {
  // The current descriptor flags are read first, so FD_CLOEXEC is added without clearing the
  // others.
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0)
    return fail(fmt::format("fcntl: {}", os_error_text(errno)));
  return {};
}

std::size_t open_file_limit() {
  rlimit limit{};
  // If getrlimit fails, 1024 is returned. An unlimited soft limit becomes 1 << 20 (1048576), so
  // callers always get a finite count.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur == RLIM_INFINITY) return std::size_t{1} << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace lumavrik::platform
