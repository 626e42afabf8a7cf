#include "common/json_description.hpp"

#include <fmt/format.h>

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
    // A string built in memory may hold invalid UTF-8; describing it must not throw.
    case json::value_t::string:
      return fmt::format("string {}", value.dump(-1, ' ', false, json::error_handler_t::replace));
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
