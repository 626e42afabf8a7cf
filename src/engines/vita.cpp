// Where the Vita install markers live. The id becomes a file name, hence the strict alphabet.
#include "engines/vita.hpp"

#include <algorithm>

#include "settings/app_data.hpp"

namespace lumavrik::engines {

std::optional<std::filesystem::path> vita_marker_path(const std::optional<std::string>& title_id) {
  if (!title_id || title_id->empty()) return std::nullopt;
  bool alphanumeric = std::ranges::all_of(*title_id, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
  if (!alphanumeric) return std::nullopt;
  auto folder = settings::app_data_dir();
  if (!folder) return std::nullopt;
  return *folder / "vita_installed" / *title_id;
}

}  // namespace lumavrik::engines
