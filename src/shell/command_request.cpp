#include "shell/command_request.hpp"

namespace lumavrik::shell {

std::string command_value_text(CommandValue value) {
  if (auto* text = std::get_if<JsonText>(&value)) return std::move(*text).text();
  return std::get<nlohmann::ordered_json>(value).dump(-1, ' ', false,
                                                      nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace lumavrik::shell
