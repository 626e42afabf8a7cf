// The library folder list as it is saved, scanned and watched.
#pragma once

#include <string>
#include <vector>

namespace lumavrik::settings {

// Trims white space and trailing "/", drops empty and duplicate entries and folders that lie inside
// another listed folder. Paths are compared exactly: Linux names are case-sensitive and "/" is the
// only separator.
std::vector<std::string> normalize_library_folders(const std::vector<std::string>& folders);

}  // namespace lumavrik::settings
