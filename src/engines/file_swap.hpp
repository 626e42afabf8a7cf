// Whole files written beside their place and renamed into it: nobody sees half a file, a running
// program can be replaced, and a symbolic link at the destination is replaced, never written through.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace lumavrik::engines {

// Lets `fill` write a new file beside `path` (given its descriptor), then flushes it, gives it `mode`
// and renames it over `path`. When `fill` fails the new file is removed and its error answered.
Status replace_file_with(const std::filesystem::path& path, mode_t mode,
                         const std::function<Status(int fd)>& fill);

// Writes `bytes` to a new file beside `path` with `mode`, flushes it and renames it over `path`.
Status replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// Copies the regular file at `from` (links followed) over `to` the same way, keeping its mode.
Status copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether a file name is one of the temporary names above ("<name>.lumavrik-tmp-XXXXXX"), which a
// process killed between writing and renaming leaves behind.
bool is_swap_temporary(std::string_view file_name);

// Removes the regular files of `folder` itself (not below it) that bear a temporary name: the ones a
// killed process left. Call it only where no other write into that folder is under way. Answers the
// files removed.
std::vector<std::filesystem::path> remove_swap_temporaries(const std::filesystem::path& folder);

}  // namespace lumavrik::engines
