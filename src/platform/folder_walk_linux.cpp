// The walk on openat/fdopendir: folders are opened relative to their parent and entries are typed
// from the listing's d_type, so a walk costs one listing per folder and no stat per entry.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "platform/folder_walk.hpp"

namespace lumavrik::platform {
namespace {

// Deeper folders are reached by whole path, so a very deep tree cannot run out of descriptors.
constexpr int kMaxOpenFolders = 64;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

EntryType type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::RegularFile;
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISLNK(mode)) return EntryType::Symlink;
  return EntryType::Other;
}

struct Listed {
  std::string name;
  unsigned char type;
};

class Walker {
 public:
  explicit Walker(const std::function<WalkStep(const WalkEntry&)>& visit) : visit_(visit) {}

  // Lists the folder opened as `fd` (owned) whose path is `path`, and visits what it holds.
  // Answers false once the visitor asked to stop.
  bool walk(int fd, std::string& path, int depth) {
    DirHandle dir(::fdopendir(fd));
    if (!dir) {
      ::close(fd);
      return true;
    }
    std::vector<Listed> entries;
    while (dirent* entry = ::readdir(dir.get())) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      entries.push_back({std::string(name), entry->d_type});
    }
    if (depth >= kMaxOpenFolders) dir.reset();
    int folder_fd = dir ? ::dirfd(dir.get()) : -1;

    const std::size_t base = path.size();
    for (const auto& listed : entries) {
      if (path.empty() || path.back() != '/') path += '/';
      path += listed.name;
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
          int got = folder_fd >= 0 ? ::fstatat(folder_fd, listed.name.c_str(), &info, AT_SYMLINK_NOFOLLOW)
                                   : ::lstat(path.c_str(), &info);
          if (got != 0) {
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
      WalkEntry entry(path, std::string_view(path).substr(path.size() - listed.name.size()), type, folder_fd,
                      size);
      if (visit_(entry) == WalkStep::Stop) return false;
      if (type == EntryType::Directory) {
        int child = folder_fd >= 0 ? ::openat(folder_fd, listed.name.c_str(),
                                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                   : ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0 && !walk(child, path, depth + 1)) return false;
      }
      path.resize(base);
    }
    return true;
  }

 private:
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

void walk_folder(const std::string& root, const std::function<WalkStep(const WalkEntry&)>& visit) {
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) return;
  EntryType type = type_of_mode(info.st_mode);
  WalkEntry entry(root, last_component(root), type, -1, static_cast<std::uint64_t>(info.st_size));
  if (visit(entry) == WalkStep::Stop || type != EntryType::Directory) return;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  std::string path = root;
  Walker(visit).walk(fd, path, 1);
}

}  // namespace lumavrik::platform
