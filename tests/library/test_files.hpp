// Fixtures the library tests build for themselves: sparse images with bytes at chosen offsets,
// PARAM.SFO files and zip packages, beside the shared temporary folder and file writer.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_folders.hpp"

namespace lumavrik::library::testing {

namespace fs = std::filesystem;

using lumavrik::testing::TempFolder;
using lumavrik::testing::write_file;

// Bytes placed at an absolute offset of a sparse image. Patches are written in order, so a later
// one overwrites an earlier one where they overlap.
struct Patch {
  std::uint64_t offset;
  std::string bytes;
};

// A sparse file of `size` bytes holding `patches` at their offsets and zeros elsewhere.
inline fs::path write_sparse(const fs::path& path, std::uint64_t size, const std::vector<Patch>& patches) {
  fs::create_directories(path.parent_path());
  // O_TRUNC drops any old content, and O_CLOEXEC keeps the descriptor out of child processes.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  // Setting the length first makes unwritten ranges read as zeros. A patch past size extends the
  // file.
  bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  for (const auto& patch : patches) {
    // A short write counts as failure. After the first failure no further write runs, yet the
    // descriptor is still closed before the throw.
    ok = ok && ::pwrite(fd, patch.bytes.data(), patch.bytes.size(), static_cast<off_t>(patch.offset)) ==
                   static_cast<ssize_t>(patch.bytes.size());
  }
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot fill " + path.string());
  return path;
}

inline std::string le16(std::uint16_t v) {
  // Low byte first: le16(0x0204) gives the bytes 04 02.
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
inline std::string le32(std::uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
          static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}
inline std::string be32(std::uint32_t v) {
  // High byte first: be32(0x01020304) gives 01 02 03 04.
  return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 8) & 0xFF),
          static_cast<char>(v & 0xFF)};
}

// Builds a PARAM.SFO. Each entry may be bent out of shape to test the reader.
class SfoBuilder {
 public:
  // The optional fields override what build() would write, so an index entry can point at wrong
  // lengths or offsets while the stored bytes stay as given.
  struct Entry {
    std::string key;
    std::string value;  // stored bytes (no terminator added)
    std::uint16_t format = 0x0204;
    std::optional<std::uint32_t> length;       // default: value size
    std::optional<std::uint32_t> data_offset;  // default: where the value was placed
    std::optional<std::uint16_t> key_offset;   // default: where the key was placed
  };

  SfoBuilder& text(std::string key, std::string value) {
    // The terminating NUL is stored and counted in the size: "AB" is stored as 3 bytes.
    std::string stored = value + std::string(1, '\0');
    entries_.push_back({std::move(key), std::move(stored), 0x0204});
    return *this;
  }
  SfoBuilder& integer(std::string key, std::uint32_t value) {
    // Stored as 4 little-endian bytes with format 0x0404.
    entries_.push_back({std::move(key), le32(value), 0x0404});
    return *this;
  }
  SfoBuilder& entry(Entry e) {
    entries_.push_back(std::move(e));
    return *this;
  }
  // Announce another number of entries than there are.
  SfoBuilder& announce(std::uint32_t count) {
    announced_ = count;
    return *this;
  }
  SfoBuilder& magic(std::string m) {
    magic_ = std::move(m);
    return *this;
  }

  std::string build() const {
    std::string keys, data;
    std::vector<std::pair<std::uint16_t, std::uint32_t>> placed;
    for (const auto& e : entries_) {
      // Offsets are taken before appending, so each is relative to its own table: key offset
      // within the keys, value offset within the data.
      placed.emplace_back(static_cast<std::uint16_t>(keys.size()), static_cast<std::uint32_t>(data.size()));
      keys += e.key;
      keys.push_back('\0');
      data += e.value;
    }
    // The header is 20 bytes (magic, version, two table offsets, count) and each index entry 16.
    // With 2 entries, the key table starts at 52 and the data table right after the keys, with no
    // padding.
    const std::uint32_t key_table = static_cast<std::uint32_t>(20 + 16 * entries_.size());
    const std::uint32_t data_table = static_cast<std::uint32_t>(key_table + keys.size());
    std::string out = magic_ + le32(0x0101) + le32(key_table) + le32(data_table) +
                      le32(announced_.value_or(static_cast<std::uint32_t>(entries_.size())));
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const auto& e = entries_[i];
      const auto size = static_cast<std::uint32_t>(e.value.size());
      // Each index entry holds key offset, format, length, stored size and data offset; length and
      // offsets fall back to the placed values.
      out += le16(e.key_offset.value_or(placed[i].first)) + le16(e.format) + le32(e.length.value_or(size)) +
             le32(size) + le32(e.data_offset.value_or(placed[i].second));
    }
    return out + keys + data;
  }

 private:
  std::vector<Entry> entries_;
  std::optional<std::uint32_t> announced_;
  // Built with an explicit length so the leading NUL is kept in the four-byte magic.
  std::string magic_ = std::string("\0PSF", 4);
};

struct ZipEntry {
  std::string name;
  std::string content;
};

// A zip archive of the entries, deflated.
inline fs::path write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  fs::create_directories(path.parent_path());
  archive* zip = archive_write_new();
  archive_write_set_format_zip(zip);
  archive_write_set_options(zip, "zip:compression=deflate");
  // On open failure, the handle is freed before throwing.
  if (archive_write_open_filename(zip, path.c_str()) != ARCHIVE_OK) {
    archive_write_free(zip);
    throw std::runtime_error("cannot create " + path.string());
  }
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    // The size is set before the header is written, and each entry is a regular file with mode
    // 0644.
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_write_header(zip, entry);
    archive_write_data(zip, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // close finishes writing the archive, and free then releases the handle.
  archive_write_close(zip);
  archive_write_free(zip);
  return path;
}

}  // namespace lumavrik::library::testing
