// Files written whole: a temporary file in the destination's folder, written, given its mode, flushed,
// renamed over the destination, and the folder flushed so that the rename itself survives a crash.
// Nobody sees half a file, a running program can be replaced, and a symbolic link at the destination
// is replaced, never written through.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace lumavrik::platform {

// What the temporary names carry: "<name>.lumavrik-tmp-XXXXXX", six letters or digits at the end.
inline constexpr std::string_view kWholeFileMark = ".lumavrik-tmp-";

// Flushes the folder's entries, so that a rename in it reaches the disk. A failure is not reported:
// the file is in place by then, and saying otherwise would make a caller think it is not.
void sync_folder(const std::filesystem::path& folder);

// Gives the finished file `temporary` (open as `fd`, closed here) `mode`, flushes it and renames it
// over `destination` in the same folder, then flushes the folder. The temporary file is left in place
// on failure, for its owner to remove.
Status put_in_place(int fd, const std::filesystem::path& temporary, const std::filesystem::path& destination,
                    mode_t mode);

// A new file beside `path` under a temporary name, private to its owner (0600, close-on-exec),
// removed when it goes unless it was moved into place.
class TemporaryFile {
 public:
  static Result<TemporaryFile> create(const std::filesystem::path& path);
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // put_in_place over `destination` (on the same file system). On failure the file is removed.
  Status commit(const std::filesystem::path& destination, mode_t mode);

 private:
  TemporaryFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  void discard() noexcept;
  int fd_ = -1;
  std::filesystem::path path_;
};

// A new file in the folder open as `folder` (which must stay open meanwhile), under a temporary
// name made from `name`, open for reading and writing and private to its owner; removed when it goes
// unless it was moved into place. Its content can be read back before it is committed.
class TemporaryFileAt {
 public:
  static Result<TemporaryFileAt> create(int folder, std::string_view name);
  TemporaryFileAt(TemporaryFileAt&& other) noexcept;
  TemporaryFileAt& operator=(TemporaryFileAt&& other) noexcept;
  TemporaryFileAt(const TemporaryFileAt&) = delete;
  TemporaryFileAt& operator=(const TemporaryFileAt&) = delete;
  ~TemporaryFileAt();

  int fd() const { return fd_; }
  // Gives the file `mode`, flushes and closes it, renames it over `name` of its folder and flushes
  // the folder. On failure the file is removed.
  Status commit(std::string_view name, mode_t mode);

 private:
  TemporaryFileAt(int folder, int fd, std::string name) : folder_(folder), fd_(fd), name_(std::move(name)) {}
  void discard() noexcept;
  int folder_ = -1;
  int fd_ = -1;
  std::string name_;
};

// Lets `fill` write a new file beside `path` (given its descriptor, already with `mode`), then puts
// it in place over `path`. When `fill` fails the new file is removed and its error answered.
Status write_whole_file(const std::filesystem::path& path, mode_t mode,
                        const std::function<Status(int fd)>& fill);

// `bytes` as the whole of `path`, with `mode`.
Status write_whole_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// `bytes` as the whole of `path`, with `mode`, through the temporary file `temporary` of a name fixed
// by the file's format (beside `path`). A failed write or rename leaves it behind, for the next write
// to replace.
Status write_whole_file_through(const std::filesystem::path& path, const std::filesystem::path& temporary,
                                std::string_view bytes, mode_t mode);

// The same inside the folder open as `folder` (it may be a path-only descriptor), for the file `name`
// of that folder: a link put in the folder's path meanwhile changes nothing.
Status write_whole_file_at(int folder, std::string_view name, mode_t mode,
                           const std::function<Status(int fd)>& fill);

}  // namespace lumavrik::platform
