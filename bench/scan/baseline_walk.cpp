// Reads per extension what the disc readers and the classification read: the fixed header blocks
// of disc images, the first 4 MiB of PlayStation images, cue sheets and the start of their first
// track, and the parameter file of PlayStation game folders.
#include "baseline_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string_view>

#include "common/unicode.hpp"
#include "library/scan.hpp"
#include "platform/folder_walk.hpp"

namespace lumavrik::bench {
namespace {

constexpr std::size_t kPlayStationHead = 4 * 1024 * 1024;

class Reader {
 public:
  explicit Reader(BaselineCounts& counts) : counts_(counts), buffer_(new char[kPlayStationHead]) {}

  void candidate(const platform::WalkEntry& entry) {
    ++counts_.candidates;
    (void)entry.size();
    std::string name(entry.name());
    auto dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? "" : unicode::ascii_lower(name.substr(dot + 1));
    if (unicode::ascii_lower(name) == "eboot.bin") {
      game_folder(entry.path());
    } else if (extension == "iso") {
      iso(entry.path());
    } else if (extension == "gcm") {
      read(entry.path(), {{0, 32}});
    } else if (extension == "rvz" || extension == "wia") {
      read(entry.path(), {{0, 96}});
    } else if (extension == "wbfs") {
      read(entry.path(), {{512, 6}});
    } else if (extension == "gcz" || extension == "ciso" || extension == "wad") {
      read(entry.path(), {});
    } else if (extension == "cue") {
      cue(entry.path());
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
    ::close(fd);
    if (disc) return;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    ::fstat(fd, &info);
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

}  // namespace

BaselineCounts baseline_walk(const std::vector<std::string>& folders) {
  BaselineCounts counts;
  Reader reader(counts);
  for (const auto& folder : folders) {
    platform::walk_folder(folder, [&](const platform::WalkEntry& entry) {
      ++counts.entries;
      if (entry.type() == platform::EntryType::RegularFile && library::is_scan_candidate(entry.name()))
        reader.candidate(entry);
      return platform::WalkStep::Continue;
    });
  }
  return counts;
}

}  // namespace lumavrik::bench
