// Zip archives through libarchive: whole-archive extraction confined to one folder (emulator
// installs), and the entry-by-entry writer and reader of the save backups.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/file_descriptor.hpp"

struct archive;

namespace lumavrik::platform {

struct ArchiveReadFree {
  void operator()(struct ::archive* handle) const;
};
struct ArchiveWriteFree {
  void operator()(struct ::archive* handle) const;
};
using ArchiveReader = std::unique_ptr<struct ::archive, ArchiveReadFree>;
using ArchiveWriter = std::unique_ptr<struct ::archive, ArchiveWriteFree>;

// Unpacks every entry of the zip archive held in `bytes` into `folder` (created beforehand), keeping
// its folder structure and replacing what is there under the same names. A "\" in an entry name is
// a folder separator. Before anything is written every name is checked: an absolute name, a ".."
// component, or a symbolic link whose target is absolute or climbs out of the folder fails the
// whole extraction, and so do announced sizes above `max_bytes` in all. While writing, a symbolic
// link already in the way is replaced, never followed, and the bytes actually unpacked are counted
// against `max_bytes` too (sizes in an archive can lie). A failure can leave part of the archive in
// the folder: unpack into a folder of its own. Answers the regular files written (below `folder` as
// given), in archive order.
Result<std::vector<std::filesystem::path>> extract_zip(std::string_view bytes,
                                                       const std::filesystem::path& folder,
                                                       std::uint64_t max_bytes);
// The same for the zip archive in the regular file `archive`, read from the disk as it is unpacked.
Result<std::vector<std::filesystem::path>> extract_zip_file(const std::filesystem::path& archive,
                                                            const std::filesystem::path& folder,
                                                            std::uint64_t max_bytes);

// Writes a zip archive entry by entry: Deflate at the default level, no encryption, no permission
// bits, and the entries' dates in the zip's own date and time fields as UTC. A write the system
// refuses reads as its own text ("No space left on device (os error 28)").
class ZipWriter {
 public:
  // Writes to `fd`, a regular file open for reading and writing, which stays the caller's to close.
  static Result<ZipWriter> to_descriptor(int fd);

  // A regular file entry named `name` (UTF-8, "/" between folders) with `mtime` in seconds since 1970.
  Status add(std::string_view name, std::string_view bytes, std::int64_t mtime);
  // Writes the central directory; the archive is complete only after it succeeded.
  Status finish();

 private:
  ZipWriter(ArchiveWriter handle, int fd) : handle_(std::move(handle)), fd_(fd) {}
  ArchiveWriter handle_;
  int fd_;
  std::vector<std::int64_t> mtimes_;  // of the entries, in order
};

struct ZipEntryInfo {
  std::string name;  // UTF-8 as stored; "\" kept as it is
  std::optional<std::uint64_t> size;
  bool regular_file = false;
  bool encrypted = false;
};

// Reads a zip archive from a file one entry at a time, in archive order.
class ZipReader {
 public:
  // Only a regular file is read; it is opened without blocking, so a FIFO in its place cannot stall
  // the caller. A missing file fails with the system's text.
  static Result<ZipReader> open(const std::filesystem::path& file);

  // The next entry's header; nothing after the last one.
  Result<std::optional<ZipEntryInfo>> next();
  // The current entry's content; nothing when it holds more than `limit` bytes (then no more than
  // limit + 1 bytes were decompressed).
  Result<std::optional<std::string>> read(std::uint64_t limit);
  // The current entry's content passed to `chunk` piece by piece as it is decompressed, so no more
  // than a piece is held at once; false when it holds more than `limit` bytes (then the pieces passed
  // held no more than `limit`). A failure of `chunk` stops the reading and is answered as it is.
  Result<bool> read_chunks(std::uint64_t limit, const std::function<Status(std::string_view)>& chunk);

 private:
  ZipReader(UniqueFd fd, ArchiveReader handle) : fd_(std::move(fd)), handle_(std::move(handle)) {}
  UniqueFd fd_;  // outlives the handle that reads it
  ArchiveReader handle_;
};

}  // namespace lumavrik::platform
