// Whole-text JSON reads.
#include "common/json_reading.hpp"

namespace lumavrik {

std::optional<std::size_t> nul_byte_position(std::string_view text) {
  auto found = text.find('\0');
  if (found == std::string_view::npos) return std::nullopt;
  return found;
}

nlohmann::json parse_whole_json(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF") || nul_byte_position(text))
    return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace lumavrik
