/*
 * Cuts `path` at each '/' and keeps every nonempty part other than "."; ".." stays as written. For
 * example, "/a//./b/" gives "a" and "b".
 */
#include "common/path_components.hpp"

namespace lumavrik {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    auto end = path.find('/');
    auto part = path.substr(0, end);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return parts;
}

}  // namespace lumavrik
