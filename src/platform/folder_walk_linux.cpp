// The walk on openat/getdents64: folders are opened relative to their parent and entries are typed
// from the listing's d_type, so a walk costs one listing per folder and no stat per entry, and no
// path is opened whole below the root.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/file_descriptor.hpp"
#include "platform/folder_walk.hpp"

namespace lumavrik::platform {
namespace {

// Past this depth a folder's descriptor is closed while its sub-folders are walked and found again
// through their "..": depth costs no descriptors, and no path is ever opened whole (a deep one would
// pass PATH_MAX).
constexpr int kMaxOpenFolders = 64;

EntryType type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::RegularFile;
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISLNK(mode)) return EntryType::Symlink;
  return EntryType::Other;
}

struct Listed {
  std::uint32_t at;  // where the name begins in its Listing's `names`
  std::uint32_t size;
  unsigned char type;
};

struct Listing {
  std::string names;  // every name, each followed by a NUL
  std::vector<Listed> entries;

  std::string_view name(const Listed& entry) const { return {names.data() + entry.at, entry.size}; }
  const char* c_name(const Listed& entry) const { return names.data() + entry.at; }
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names in the folder open as `fd`, which stays open, in byte order. Read from that descriptor
// itself, which every caller opened afresh: a listing through fdopendir would take it, and one of its
// own would cost four more calls per folder (open, fdopendir's two checks, close).
Listing list_folder(int fd) {
  Listing listing;
  alignas(struct dirent64) char buffer[32 * 1024];
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      std::string_view name = entry->d_name;
      // A number of 0 marks an entry deleted meanwhile, which readdir passes over too.
      if (entry->d_ino == 0 || name == "." || name == "..") continue;
      listing.entries.push_back({static_cast<std::uint32_t>(listing.names.size()),
                                 static_cast<std::uint32_t>(name.size()), entry->d_type});
      listing.names += name;
      listing.names += '\0';
    }
  }
  // The file system lists a folder in an order of its own (a hash of the names on most). In name
  // order, the paths of a first scan come nearly in the order of the library's path index, and
  // SQLite adds each at the end of that index, which costs it least.
  std::sort(listing.entries.begin(), listing.entries.end(),
            [&listing](const Listed& a, const Listed& b) { return listing.name(a) < listing.name(b); });
  return listing;
}

class Walker {
 public:
  explicit Walker(const std::function<WalkStep(const WalkEntry&)>& visit) : visit_(visit) {}

  // Visits what the folder open as `folder`, whose path is `path`, holds. On return `folder` is open
  // again on the same folder, or closed when that folder could not be found again. Answers false once
  // the visitor asked to stop.
  bool walk(UniqueFd& folder, std::string& path, int depth) {
    const Listing listing = list_folder(folder.get());
    const std::size_t base = path.size();
    for (const auto& listed : listing.entries) {
      if (!folder) return true;
      const std::string_view name = listing.name(listed);
      if (path.empty() || path.back() != '/') path += '/';
      path += name;
      EntryType type = EntryType::Other;
      std::optional<std::uint64_t> size;
      switch (listed.type) {
        case DT_REG:
          type = EntryType::RegularFile;
          break;
        case DT_DIR:
          type = EntryType::Directory;
          break;
        case DT_LNK:
          type = EntryType::Symlink;
          break;
        case DT_UNKNOWN: {
          struct stat info {};
          if (::fstatat(folder.get(), listing.c_name(listed), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            path.resize(base);
            continue;
          }
          type = type_of_mode(info.st_mode);
          size = static_cast<std::uint64_t>(info.st_size);
          break;
        }
        default:
          break;
      }
      WalkEntry entry(path, std::string_view(path).substr(path.size() - name.size()), type, folder.get(),
                      size);
      if (visit_(entry) == WalkStep::Stop) return false;
      if (type == EntryType::Directory && !descend(folder, listing.c_name(listed), path, depth)) return false;
      path.resize(base);
    }
    return true;
  }

 private:
  bool descend(UniqueFd& folder, const char* name, std::string& path, int depth) {
    UniqueFd child(::openat(folder.get(), name, kFolderFlags));
    if (!child) return true;
    if (depth < kMaxOpenFolders) return walk(child, path, depth + 1);

    struct stat before {};
    if (::fstat(folder.get(), &before) != 0) return true;
    folder.reset();
    if (!walk(child, path, depth + 1)) return false;
    // The same folder, unless it was moved meanwhile: then the rest of it is passed over.
    UniqueFd parent(child ? ::openat(child.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    struct stat after {};
    if (parent && ::fstat(parent.get(), &after) == 0 && after.st_dev == before.st_dev &&
        after.st_ino == before.st_ino)
      folder = std::move(parent);
    return true;
  }

  const std::function<WalkStep(const WalkEntry&)>& visit_;
};

std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::uint64_t> WalkEntry::size() const {
  if (known_size_) return known_size_;
  struct stat info {};
  std::string name(name_);
  int got = folder_fd_ >= 0 ? ::fstatat(folder_fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW)
                            : ::lstat(path_.c_str(), &info);
  if (got != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

std::optional<EntryMetadata> WalkEntry::metadata() const {
  struct stat info {};
  // The name ends the path, so it ends where the path's text does.
  const char* name = path_.c_str() + (path_.size() - name_.size());
  const int got = folder_fd_ >= 0 ? ::fstatat(folder_fd_, name, &info, AT_SYMLINK_NOFOLLOW)
                                  : ::lstat(path_.c_str(), &info);
  if (got != 0) return std::nullopt;
  return EntryMetadata{
      .size = static_cast<std::uint64_t>(info.st_size),
      .mtime_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

void walk_folder(const std::string& root, const std::function<WalkStep(const WalkEntry&)>& visit) {
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) return;
  EntryType type = type_of_mode(info.st_mode);
  WalkEntry entry(root, last_component(root), type, -1, static_cast<std::uint64_t>(info.st_size));
  if (visit(entry) == WalkStep::Stop || type != EntryType::Directory) return;
  UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return;
  std::string path = root;
  Walker(visit).walk(folder, path, 1);
}

}  // namespace lumavrik::platform
