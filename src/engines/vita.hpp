// Vita packages are installed into Vita3K once; a marker file per title id remembers it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumavrik::engines {

// vita_installed/<title id> in the data folder; nothing for an id that is absent, empty or not
// made only of ASCII letters and digits, or when the data folder cannot be had. Creates nothing.
std::optional<std::filesystem::path> vita_marker_path(const std::optional<std::string>& title_id);

}  // namespace lumavrik::engines
