// Library folder normalisation. Linux names are bytes: folders are compared exactly, and only "/"
// separates components ("\" is an ordinary character of a name).
#include "settings/library_folders.hpp"

#include <algorithm>

#include "common/unicode.hpp"

namespace lumavrik::settings {

std::vector<std::string> normalize_library_folders(const std::vector<std::string>& folders) {
  std::vector<std::string> kept;
  for (const auto& entry : folders) {
    std::string_view folder = unicode::trim(entry);
    if (folder.size() > 1) {
      // "/" alone is the root and stays; "//" and longer runs of separators alone are dropped.
      while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    }
    if (folder.empty()) continue;
    if (std::find(kept.begin(), kept.end(), folder) != kept.end()) continue;
    kept.emplace_back(folder);
  }

  std::vector<std::string> result;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    bool inside_another = false;
    for (std::size_t j = 0; j < kept.size() && !inside_another; ++j) {
      if (i == j) continue;
      std::string_view outer = kept[j];
      while (!outer.empty() && outer.back() == '/') outer.remove_suffix(1);
      inside_another =
          kept[i].size() > outer.size() && kept[i].starts_with(outer) && kept[i][outer.size()] == '/';
    }
    if (!inside_another) result.push_back(kept[i]);
  }
  return result;
}

}  // namespace lumavrik::settings
