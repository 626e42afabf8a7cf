/*
 * Turns a reply value into one shared string of JSON text, by whichever of the three forms it
 * holds.
 */
#include "shell/command_request.hpp"

namespace lumavrik::shell {

Result<std::shared_ptr<const std::string>> shared_command_value_text(const CommandValue& value) {
  if (const auto* text = std::get_if<JsonText>(&value)) return text->share();
  if (const auto* stream = std::get_if<JsonStream>(&value)) {
    auto whole = stream->whole();
    if (!whole) return fail(std::move(whole.error()));
    return whole->share();
  }
  // A tree is dumped compact (indent -1), with invalid UTF-8 replaced instead of thrown.
  return std::make_shared<const std::string>(std::get<nlohmann::ordered_json>(value).dump(
      -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace lumavrik::shell
