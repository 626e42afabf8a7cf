// Paths as text, split into their components.
#pragma once

#include <string_view>
#include <vector>

namespace lumavrik {

// The parts of `path` between "/" separators, empty and "." parts left out; they view `path`.
std::vector<std::string_view> path_components(std::string_view path);

}  // namespace lumavrik
