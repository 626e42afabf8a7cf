// Swapping two paths in one step, so a folder is replaced by another without a moment in which
// neither is in its place.
#pragma once

#include <filesystem>

#include "common/result.hpp"

namespace lumavrik::platform {

enum class Exchange { Done, Unsupported };

// Exchanges what `a` and `b` name (both must exist, on one file system). Unsupported when the file
// system has no such operation; any other failure is the system's text.
Result<Exchange> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the folder `path` is the root of a mounted file system: a drive or a bind mount, which the
// system never renames nor exchanges. A link in its place is followed.
bool is_mount_root(const std::filesystem::path& path);

}  // namespace lumavrik::platform
