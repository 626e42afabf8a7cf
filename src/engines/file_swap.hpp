// Whole files written beside their place and renamed into it: nobody sees half a file, a running
// program can be replaced, and a symbolic link at the destination is replaced, never written through.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/whole_file.hpp"

namespace lumavrik::engines {

// A new file beside `path` under a temporary name ("<path>.lumavrik-tmp-XXXXXX").
using platform::TemporaryFile;

// A new file in a folder open as a descriptor, readable back before it is committed.
using platform::TemporaryFileAt;

// Lets `fill` write a new file beside `path` (given its descriptor), then flushes it, gives it `mode`
// and renames it over `path`. When `fill` fails the new file is removed and its error answered.
Status replace_file_with(const std::filesystem::path& path, mode_t mode,
                         const std::function<Status(int fd)>& fill);

// The same inside the folder open as `folder`, for the file `name` of that folder: a link put in the
// folder's path meanwhile changes nothing.
Status replace_file_at(int folder, std::string_view name, mode_t mode,
                       const std::function<Status(int fd)>& fill);

// Writes `bytes` to a new file beside `path` with `mode`, flushes it and renames it over `path`.
Status replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// Copies what the regular file open as `source` holds, from its start, over the file `name` of the
// folder open as `folder`, the way replace_file_at does, with `mode`.
Status copy_file_at(int source, int folder, std::string_view name, mode_t mode);

// Whether a file name is one of the temporary names above ("<name>.lumavrik-tmp-XXXXXX"), which a
// process killed between writing and renaming leaves behind.
bool is_swap_temporary(std::string_view file_name);

// Removes the regular files of `folder` itself (not below it) that bear a temporary name: the ones a
// killed process left. Call it only where no other write into that folder is under way. Answers the
// files removed.
std::vector<std::filesystem::path> remove_swap_temporaries(const std::filesystem::path& folder);
// The same for the folder open as `folder`; answers how many were removed.
std::size_t remove_swap_temporaries_at(int folder);

}  // namespace lumavrik::engines
