// What the fuzz targets share: a scratch folder for the readers that take a path, and a reader of
// the input's leading choice bytes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "library/system_table.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::fuzz {

// One folder for the whole run, emptied between inputs by whoever writes into it.
inline const std::filesystem::path& scratch() {
  static lumavrik::testing::TempFolder folder;
  return folder.path();
}

// Writes `bytes` at `offset` of `path` (created, and truncated when `offset` is 0).
inline void put(const std::filesystem::path& path, std::string_view bytes, std::uint64_t offset = 0) {
  std::filesystem::create_directories(path.parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (offset == 0 ? O_TRUNC : 0), 0644);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto wrote = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (wrote <= 0) std::abort();
    done += static_cast<std::size_t>(wrote);
  }
  ::close(fd);
}

// The file name extensions the classification target chooses from by the input's first byte.
inline const std::vector<std::string>& candidate_extensions() {
  static const auto names = [] {
    std::vector<std::string> names = {"iso", "cue", "chd", "vpk", "bin", "m3u", "gcm", "rvz", "wbfs"};
    for (const auto& system : library::system_table())
      for (auto extension : system.extensions) names.emplace_back(extension);
    return names;
  }();
  return names;
}

inline std::uint8_t extension_choice(std::string_view extension) {
  const auto& names = candidate_extensions();
  for (std::size_t i = 0; i < names.size() && i < 256; ++i)
    if (names[i] == extension) return static_cast<std::uint8_t>(i);
  std::abort();
}

// The input, read from the front: a few choice bytes, then the rest as the payload.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  std::uint8_t choice() {
    if (rest_.empty()) return 0;
    auto byte = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return byte;
  }
  // Up to the first NUL byte (consumed), or everything left.
  std::string_view until_nul() {
    auto end = rest_.find('\0');
    auto piece = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return piece;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

}  // namespace lumavrik::fuzz
