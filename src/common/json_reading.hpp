// Reading JSON text as a whole. nlohmann's reader stops at a NUL byte as if the input ended there,
// and skips a leading byte-order mark; the formats read here allow neither.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace lumavrik {

// Where the first NUL byte of `text` is, if any. No JSON text holds one raw.
std::optional<std::size_t> nul_byte_position(std::string_view text);

// The value of the whole text, or a discarded value when the text is not one JSON value (a NUL
// byte or a byte-order mark included).
nlohmann::json parse_whole_json(std::string_view text);

}  // namespace lumavrik
