// Whole-file writes for the engines, and the removal of the temporary files a killed process left.
#include "engines/file_swap.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_descriptor.hpp"

namespace lumavrik::engines {
namespace fs = std::filesystem;

namespace {

// Taken from the writer's own mark, so the names recognised here are the ones write_whole_file
// makes.
constexpr std::string_view kTemporaryMark = platform::kWholeFileMark;

// mkstemp's six replacement characters.
bool is_template_character(char c) {
  // Accepts only ASCII letters and digits. Any other character among the last six rejects the
  // name.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

Status replace_file_with(const fs::path& path, mode_t mode, const std::function<Status(int)>& fill) {
  return platform::write_whole_file(path, mode, fill);
}

Status replace_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  return platform::write_whole_file(path, bytes, mode);
}

Status replace_file_at(int folder, std::string_view name, mode_t mode,
                       const std::function<Status(int)>& fill) {
  return platform::write_whole_file_at(folder, name, mode, fill);
}

Status copy_file_at(int source, int folder, std::string_view name, mode_t mode) {
  // Reads with pread at an explicit offset, so the copy always starts at byte 0 and the source
  // descriptor's own offset is left where it was. Each read takes at most 64 KiB.
  return replace_file_at(folder, name, mode, [&](int fd) -> Status {
    std::vector<char> buffer(64 * 1024);
    for (off_t offset = 0;;) {
      ssize_t got = ::pread(source, buffer.data(), buffer.size(), offset);
      if (got < 0) {
        // An interrupted read is retried at the same offset.
        if (errno == EINTR) continue;
        return fail(os_error_text(errno));
      }
      // End of file is success, after which replace_file_at flushes the copy and renames it into
      // place.
      if (got == 0) return {};
      offset += got;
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
  // At least one character must come before the mark. A name made only of the mark and six
  // characters is rejected.
  if (file_name.size() <= kTemporaryMark.size() + kSuffix) return false;
  auto mark = file_name.size() - kSuffix - kTemporaryMark.size();
  if (file_name.substr(mark, kTemporaryMark.size()) != kTemporaryMark) return false;
  return std::ranges::all_of(file_name.substr(file_name.size() - kSuffix), is_template_character);
}

std::vector<fs::path> remove_swap_temporaries(const fs::path& folder) {
  std::vector<fs::path> removed;
  std::error_code ec;
  // A listing error ends the loop without failing. The files removed up to that point are still
  // answered.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_swap_temporary(it->path().filename().native())) continue;
    struct stat st {};
    // lstat does not follow links, so a link with a temporary name is left alone, as is anything
    // that is not a regular file. An unlink failure just leaves that entry out of the answer.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(it->path().c_str()) == 0) removed.push_back(it->path());
  }
  return removed;
}

std::size_t remove_swap_temporaries_at(int folder) {
  // A listing needs a descriptor opened for reading; `folder` may be a path-only one.
  int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return 0;
  struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  // On success the DIR takes over `listing` and closedir closes it. On failure the descriptor is
  // still this function's to close, so it is closed by hand.
  std::unique_ptr<DIR, CloseDir> dir(::fdopendir(listing));
  if (!dir) {
    ::close(listing);
    return 0;
  }
  std::vector<std::string> names;
  // Names are gathered first and removed only after the listing ends, so no entry is unlinked
  // while readdir is still walking the folder.
  while (const dirent* entry = ::readdir(dir.get()))
    if (is_swap_temporary(entry->d_name)) names.emplace_back(entry->d_name);
  std::size_t removed = 0;
  for (const auto& name : names) {
    struct stat st {};
    // The check goes through `folder` without following links, the same rule as the path version.
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(folder, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace lumavrik::engines
