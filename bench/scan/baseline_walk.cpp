// Reads per extension what the disc readers and the classification read: the fixed header blocks
// of disc images, the first 4 MiB of PlayStation images, cue sheets and the start of their first
// track, the parameter file of PlayStation game folders, and the start of "md" files (a README.md is
// told from a Mega Drive image by it).
#include "baseline_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "library/scan.hpp"

namespace lumavrik::bench {
namespace {

constexpr std::size_t kPlayStationHead = 4 * 1024 * 1024;

// The lower-case extension of `name` when it is short enough to be one the readers know; else empty.
std::string_view lower_extension(std::string_view name, char (&buffer)[8]) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || name.size() - dot - 1 >= sizeof buffer) return {};
  std::size_t length = 0;
  for (char c : name.substr(dot + 1))
    buffer[length++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return {buffer, length};
}

bool is_eboot(std::string_view name) {
  constexpr std::string_view kEboot = "eboot.bin";
  if (name.size() != kEboot.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != kEboot[i]) return false;
  }
  return true;
}

class Reader {
 public:
  explicit Reader(BaselineCounts& counts) : counts_(counts), buffer_(new char[kPlayStationHead]) {}

  // `stat` is done by the caller (the walk's own metadata read, or an lstat by path).
  void candidate(const std::string& path, std::string_view name) {
    ++counts_.candidates;
    char lowered[8];
    const std::string_view extension = lower_extension(name, lowered);
    if (is_eboot(name)) {
      game_folder(path);
    } else if (extension == "iso") {
      iso(path);
    } else if (extension == "gcm") {
      read(path, {{0, 32}});
    } else if (extension == "rvz" || extension == "wia") {
      read(path, {{0, 96}});
    } else if (extension == "wbfs") {
      read(path, {{512, 6}});
    } else if (extension == "gcz" || extension == "ciso" || extension == "wad") {
      read(path, {});
    } else if (extension == "cue") {
      cue(path);
    } else if (extension == "md") {
      read(path, {{0, 512}});
    }
  }

 private:
  struct Block {
    std::uint64_t offset;
    std::size_t length;
  };

  std::size_t pread_block(int fd, Block block) {
    ssize_t got = ::pread(fd, buffer_.get(), block.length, static_cast<off_t>(block.offset));
    if (got <= 0) return 0;
    counts_.bytes_read += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }

  void read(const std::string& path, std::initializer_list<Block> blocks) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat info {};
    ::fstat(fd, &info);
    for (auto block : blocks) pread_block(fd, block);
    ::close(fd);
  }

  void iso(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat info {};
    ::fstat(fd, &info);
    bool disc =
        pread_block(fd, {0, 32}) == 32 && (std::string_view(buffer_.get() + 24, 4) == "\x5D\x1C\x9E\xA3" ||
                                           std::string_view(buffer_.get() + 28, 4) == "\xC2\x33\x9F\x3D");
    // Not a GameCube or Wii disc: the same opening serves the other images' tests.
    if (disc) {
      ::close(fd);
      return;
    }
    if (pread_block(fd, {65536, 20}) == 20 && std::string_view(buffer_.get(), 20) == "MICROSOFT*XBOX*MEDIA") {
      ::close(fd);
      return;
    }
    if (pread_block(fd, {32768, 48}) == 48 && std::string_view(buffer_.get() + 8, 11) == "PLAYSTATION")
      pread_block(fd, {0, kPlayStationHead});
    ::close(fd);
  }

  void cue(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    std::size_t got = pread_block(fd, {0, 64 * 1024});
    ::close(fd);
    std::string_view text(buffer_.get(), got);
    auto open = text.find('"');
    auto close = text.find('"', open + 1);
    if (open == std::string_view::npos || close == std::string_view::npos) return;
    std::string track =
        path.substr(0, path.rfind('/') + 1) + std::string(text.substr(open + 1, close - open - 1));
    read(track, {{0, 15}, {16, 15}});
  }

  void game_folder(const std::string& path) {
    std::string folder = path.substr(0, path.rfind('/'));
    list(folder);
    list(folder + "/sce_sys");
    list(folder + "/sce_sys");
    read(folder + "/sce_sys/param.sfo", {{0, 64 * 1024}});
  }

  void list(const std::string& folder) {
    if (DIR* dir = ::opendir(folder.c_str())) {
      while (::readdir(dir) != nullptr) {
      }
      ::closedir(dir);
    }
  }

  BaselineCounts& counts_;
  std::unique_ptr<char[]> buffer_;
};

// A plain walk of its own, as any program would list folders: readdir, each entry handled as it is
// listed, each folder opened beside its parent, so that the yardsticks do not move when the
// program's own walk changes. Calls `visit` with each regular file's path, name and the descriptor
// of its folder. Takes `fd`, a folder, and closes it.
template <typename Visit>
void plain_walk(int fd, std::string& path, std::uint64_t& entries, const Visit& visit) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  const int folder = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    ++entries;
    const std::size_t base = path.size();
    path += '/';
    path += name;
    if (entry->d_type == DT_DIR) {
      int child = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) plain_walk(child, path, entries, visit);
    } else if (entry->d_type == DT_REG) {
      visit(path, std::string_view(path).substr(base + 1), folder);
    }
    path.resize(base);
  }
  ::closedir(dir);
}

template <typename Visit>
void plain_walk(const std::string& root, std::uint64_t& entries, const Visit& visit) {
  int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  ++entries;
  std::string path = root;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  plain_walk(folder, path, entries, visit);
}

}  // namespace

BaselineCounts baseline_walk(const std::vector<std::string>& folders) {
  BaselineCounts counts;
  Reader reader(counts);
  for (const auto& folder : folders) {
    plain_walk(folder, counts.entries, [&](const std::string& path, std::string_view name, int parent) {
      if (!library::is_scan_candidate(name)) return;
      struct stat info {};
      // The name ends the path.
      ::fstatat(parent, path.c_str() + (path.size() - name.size()), &info, AT_SYMLINK_NOFOLLOW);
      reader.candidate(path, name);
    });
  }
  return counts;
}

BaselineCounts stat_walk(const std::vector<std::string>& folders) {
  BaselineCounts counts;
  for (const auto& folder : folders) {
    plain_walk(folder, counts.entries, [&](const std::string& path, std::string_view name, int parent) {
      if (!library::is_scan_candidate(name)) return;
      ++counts.candidates;
      struct stat info {};
      ::fstatat(parent, path.c_str() + (path.size() - name.size()), &info, AT_SYMLINK_NOFOLLOW);
    });
  }
  return counts;
}

BaselineCounts threaded_baseline_walk(const std::vector<std::string>& folders, std::size_t threads) {
  BaselineCounts counts;
  std::vector<std::pair<std::string, std::size_t>> candidates;  // path, where its name begins
  for (const auto& folder : folders) {
    plain_walk(folder, counts.entries, [&](const std::string& path, std::string_view name, int) {
      if (library::is_scan_candidate(name)) candidates.emplace_back(path, path.size() - name.size());
    });
  }
  std::atomic<std::size_t> next{0};
  std::vector<BaselineCounts> per_thread(threads);
  {
    std::vector<std::jthread> readers;
    for (std::size_t t = 0; t < threads; ++t) {
      readers.emplace_back([&, t] {
        Reader reader(per_thread[t]);
        for (std::size_t i; (i = next.fetch_add(1)) < candidates.size();) {
          const auto& [path, name_at] = candidates[i];
          struct stat info {};
          ::lstat(path.c_str(), &info);
          reader.candidate(path, std::string_view(path).substr(name_at));
        }
      });
    }
  }
  for (const auto& part : per_thread) {
    counts.candidates += part.candidates;
    counts.bytes_read += part.bytes_read;
  }
  return counts;
}

}  // namespace lumavrik::bench
