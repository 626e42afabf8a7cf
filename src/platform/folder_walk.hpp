// A recursive directory walk for the library scan: each entry with the file type the listing gave,
// its metadata read only when asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumavrik::platform {

enum class EntryType { RegularFile, Directory, Symlink, Other };

struct EntryMetadata {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;  // modification time, in nanoseconds since the epoch
};

class WalkEntry {
 public:
  WalkEntry(const std::string& path, std::string_view name, EntryType type, int folder_fd,
            std::optional<std::uint64_t> known_size)
      : path_(path), name_(name), type_(type), folder_fd_(folder_fd), known_size_(known_size) {}

  // The root as given, joined with the names below it.
  const std::string& path() const { return path_; }
  // The last component of the path.
  std::string_view name() const { return name_; }
  // What the listing says the entry is; a link is a link, whatever it points to.
  EntryType type() const { return type_; }
  // The entry's byte length (links not followed); nothing when its metadata cannot be read.
  std::optional<std::uint64_t> size() const;
  // Its byte length and modification time (links not followed); nothing when they cannot be read.
  std::optional<EntryMetadata> metadata() const;

 private:
  const std::string& path_;
  std::string_view name_;
  EntryType type_;
  int folder_fd_;  // the listed folder, or -1: use the whole path
  std::optional<std::uint64_t> known_size_;
};

enum class WalkStep { Continue, Stop };

// Visits `root` first (links followed for it: a root naming a file yields that file alone), then
// every entry below it, depth first, each folder's entries in byte order of their names, each folder
// before its contents. Links below the root are not followed. Folders that cannot be listed and entries
// that vanish are passed over without a word. Stops as soon as `visit` answers Stop.
void walk_folder(const std::string& root, const std::function<WalkStep(const WalkEntry&)>& visit);

}  // namespace lumavrik::platform
