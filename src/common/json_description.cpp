#include "common/json_description.hpp"

#include <fmt/format.h>

#include "common/unicode.hpp"

namespace lumavrik {

std::string describe_json_value(const nlohmann::json& value) {
  using json = nlohmann::json;
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    // dump keeps the decimal point of a whole float ("12.0"), as those readers print it.
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    // A string built in memory may hold invalid UTF-8; describing it must not throw. A long one
    // is quoted in part: the message goes to the page and the log, whatever the value held.
    case json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      // No character takes more than four bytes, so this many hold the whole prefix.
      const bool whole = text.size() <= kQuotedStringPrefix * 4;
      const std::string valid = unicode::decode_lossy(whole ? text : text.substr(0, kQuotedStringPrefix * 4));
      if (whole && unicode::code_point_count(valid) <= kQuotedStringPrefix)
        return fmt::format("string {}", json(valid).dump());
      return fmt::format("string {}…", json(unicode::take_code_points(valid, kQuotedStringPrefix)).dump());
    }
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "bytes";
    default:
      return "value";
  }
}

}  // namespace lumavrik
