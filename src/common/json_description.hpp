// How decoding messages name a JSON value they could not use, in the words of the usual JSON
// readers: "integer `5`", "floating point `12.0`", "string \"x\"", "sequence", "map".
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

namespace lumavrik {

// A longer string is quoted up to this many characters, followed by "…".
inline constexpr std::size_t kQuotedStringPrefix = 40;

std::string describe_json_value(const nlohmann::json& value);

}  // namespace lumavrik
