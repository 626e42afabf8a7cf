// Temporary files made with mkstemp in the destination's folder, so the rename stays on one file
// system; a failure removes the temporary file and leaves the destination as it was.
#include "engines/file_swap.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_descriptor.hpp"

namespace lumavrik::engines {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemporaryMark = ".lumavrik-tmp-";

// mkstemp's six replacement characters.
bool is_template_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

Status replace_file_with(const fs::path& path, mode_t mode, const std::function<Status(int)>& fill) {
  std::string pattern = path.native() + std::string(kTemporaryMark) + "XXXXXX";
  platform::UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) return fail(os_error_text(errno));
  auto discard = [&](int err) {
    ::unlink(pattern.c_str());
    return fail(os_error_text(err));
  };
  if (::fchmod(fd.get(), mode) != 0) return discard(errno);
  if (auto filled = fill(fd.get()); !filled) {
    ::unlink(pattern.c_str());
    return filled;
  }
  if (::fsync(fd.get()) != 0) return discard(errno);
  if (fd.close() != 0) return discard(errno);
  if (::rename(pattern.c_str(), path.c_str()) != 0) return discard(errno);
  return {};
}

Status replace_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  return replace_file_with(path, mode, [&](int fd) { return platform::write_all(fd, bytes); });
}

Status copy_file_replacing(const fs::path& from, const fs::path& to) {
  platform::UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!source) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(source.get(), &st) != 0) return fail(os_error_text(errno));
  // A pipe or a device would never end or would block.
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(EINVAL));
  return replace_file_with(to, st.st_mode & 07777, [&](int fd) -> Status {
    std::vector<char> buffer(64 * 1024);
    while (true) {
      ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        return fail(os_error_text(errno));
      }
      if (got == 0) return {};
      if (auto wrote =
              platform::write_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
          !wrote)
        return wrote;
    }
  });
}

}  // namespace lumavrik::engines

namespace lumavrik::engines {

bool is_swap_temporary(std::string_view file_name) {
  constexpr std::size_t kSuffix = 6;
  if (file_name.size() <= kTemporaryMark.size() + kSuffix) return false;
  auto mark = file_name.size() - kSuffix - kTemporaryMark.size();
  if (file_name.substr(mark, kTemporaryMark.size()) != kTemporaryMark) return false;
  return std::ranges::all_of(file_name.substr(file_name.size() - kSuffix), is_template_character);
}

std::vector<fs::path> remove_swap_temporaries(const fs::path& folder) {
  std::vector<fs::path> removed;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_swap_temporary(it->path().filename().native())) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(it->path().c_str()) == 0) removed.push_back(it->path());
  }
  return removed;
}

}  // namespace lumavrik::engines
