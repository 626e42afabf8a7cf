// Bounded, non-blocking reads of files found in game folders: only regular files are read, so a FIFO or a
// device link inside a game folder can never stall or flood a reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace lumavrik::platform {

// Largest file read whole (parameter files, cue sheets, packages' parameter entries).
inline constexpr std::size_t kMaxWholeFileBytes = 16 * 1024 * 1024;

// A regular file opened read-only, non-blocking, close-on-exec.
class GameFile {
 public:
  // Nothing when the path cannot be opened or is not a regular file (links are followed).
  static std::optional<GameFile> open(const std::filesystem::path& path);
  // The same for a path held as text: no filesystem path is made of it.
  static std::optional<GameFile> open(const char* path);

  GameFile(GameFile&& other) noexcept;
  GameFile& operator=(GameFile&& other) noexcept;
  GameFile(const GameFile&) = delete;
  GameFile& operator=(const GameFile&) = delete;
  ~GameFile();

  int fd() const { return fd_; }
  // Size from the open file's metadata.
  std::uint64_t size() const { return size_; }

  // Exactly `count` bytes at `offset`, retrying interrupted reads; nothing when the file ends first or a
  // read fails.
  std::optional<std::string> read_exact_at(std::uint64_t offset, std::size_t count) const;
  // One read request of up to `count` bytes at `offset`; empty on failure.
  std::string read_at_most(std::uint64_t offset, std::size_t count) const;
  // The same into the caller's buffer, which is not cleared first; answers how many bytes came.
  std::size_t read_at_most(std::uint64_t offset, std::span<char> into) const;
  // The whole file; nothing when it is larger than `limit` or cannot be read.
  std::optional<std::string> read_all(std::size_t limit = kMaxWholeFileBytes) const;

 private:
  GameFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// GameFile::open(path) then read_all(limit).
std::optional<std::string> read_game_file(const std::filesystem::path& path,
                                          std::size_t limit = kMaxWholeFileBytes);

}  // namespace lumavrik::platform
