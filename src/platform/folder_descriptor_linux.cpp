// Link resolution with lstat and readlink, folder walks with openat(O_NOFOLLOW).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <system_error>

#include "common/path_components.hpp"
#include "platform/folder_descriptor.hpp"

namespace lumavrik::platform {
namespace {

namespace fs = std::filesystem;

// As many links as the system follows in one path before it reports a loop.
constexpr int kMaxLinks = 40;

void push_front_components(std::deque<std::string>& pending, std::string_view path) {
  auto parts = path_components(path);
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.emplace_front(*it);
}

int openat_retrying(int folder, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(folder, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool is_link(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Why `name` of `folder` could not be opened as a folder (`err`), looked at again: a link there, or,
// when the opening found no folder (ENOTDIR, ELOOP), a folder or nothing there now, is a link that
// was swapped in (and perhaps out again) on the way.
std::string open_failure(int folder, const std::string& name, int err) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return std::string(kLinkOnTheWay);
    if ((err == ENOTDIR || err == ELOOP) && S_ISDIR(st.st_mode)) return std::string(kLinkOnTheWay);
  } else if (errno == ENOENT && (err == ENOTDIR || err == ELOOP)) {
    return std::string(kLinkOnTheWay);
  }
  return os_error_text(err);
}

}  // namespace

Result<ResolvedPath> resolve_links(const fs::path& path, const LookSeam& seam) {
  if (!path.is_absolute()) return fail(os_error_text(EINVAL));
  ResolvedPath resolved{.path = "/"};
  std::deque<std::string> pending;
  push_front_components(pending, path.native());
  bool missing = false;
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == "..") {
      // Below a folder that does not exist the system would stop here.
      if (missing) return fail(os_error_text(ENOENT));
      resolved.path = resolved.path.parent_path();
      continue;
    }
    fs::path next = resolved.path / part;
    if (missing) {
      resolved.path = std::move(next);
      continue;
    }
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT) return fail(os_error_text(errno));
      missing = true;
      resolved.path = std::move(next);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return fail(os_error_text(ELOOP));
      if (seam) seam(next);
      std::error_code ec;
      fs::path target = fs::read_symlink(next, ec);
      // No link any more where there was one a moment ago (EINVAL: something else; ENOENT: nothing).
      if (ec == std::errc::invalid_argument || ec == std::errc::no_such_file_or_directory)
        return fail(std::string(kLinkOnTheWay));
      if (ec) return fail(os_error_text(ec.value()));
      if (target.is_absolute()) resolved.path = "/";
      push_front_components(pending, target.native());
      resolved.through_link = true;
      continue;
    }
    if (!S_ISDIR(st.st_mode) && !pending.empty()) return fail(os_error_text(ENOTDIR));
    resolved.path = std::move(next);
  }
  return resolved;
}

Result<UniqueFd> open_folder_unfollowed(const fs::path& path, MissingFolders missing, const LookSeam& seam) {
  if (!path.is_absolute()) return fail(os_error_text(EINVAL));
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd folder(openat_retrying(AT_FDCWD, "/", kFlags));
  if (!folder) return fail(os_error_text(errno));
  fs::path reached = "/";
  for (auto part : path_components(path.native())) {
    const std::string name(part);
    reached /= name;
    if (name == "..") return fail(os_error_text(EINVAL));
    UniqueFd next(openat_retrying(folder.get(), name.c_str(), kFlags));
    if (!next && errno == ENOENT && missing == MissingFolders::Create) {
      if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
        return fail(os_error_text(errno));
      next.reset(openat_retrying(folder.get(), name.c_str(), kFlags));
    }
    if (!next) {
      const int err = errno;
      if (seam) seam(reached);
      return fail(open_failure(folder.get(), name, err));
    }
    folder = std::move(next);
  }
  return folder;
}

Result<std::optional<struct stat>> entry_status(int folder, std::string_view name) {
  struct stat st {};
  if (::fstatat(folder, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return st;
  if (errno == ENOENT) return std::nullopt;
  return fail(os_error_text(errno));
}

Result<UniqueFd> open_regular_file_at(int folder, std::string_view name, std::string_view refusal) {
  const std::string text(name);
  UniqueFd fd(
      openat_retrying(folder, text.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    if (err == ELOOP || is_link(folder, text)) return fail(std::string(kLinkOnTheWay));
    return fail(os_error_text(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(std::string(refusal));
  return fd;
}

}  // namespace lumavrik::platform
