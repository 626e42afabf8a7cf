// Decoding a request's arguments by the command's parameter list, and the typed view bodies read.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "shell/command_request.hpp"
#include "shell/command_table.hpp"

namespace lumavrik::shell {

// One decoded parameter; monostate is "no value" (absent or null optional, or a parameter the
// dispatcher supplies).
using ArgumentValue = std::variant<std::monostate, std::int64_t, std::uint64_t, bool, std::string,
                                   std::vector<std::string>, nlohmann::json>;

// The decoded arguments of one request. Asking for a key the command does not have, or with the
// wrong accessor for its kind, is a wiring mistake and throws std::logic_error.
class Arguments {
 public:
  Arguments(const CommandDescriptor& command, std::vector<ArgumentValue> values);

  const CommandDescriptor& command() const { return *command_; }

  std::int64_t integer(std::string_view key) const;
  std::optional<std::int64_t> optional_integer(std::string_view key) const;
  std::optional<std::uint64_t> optional_unsigned(std::string_view key) const;
  bool boolean(std::string_view key) const;
  const std::string& text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  const std::vector<std::string>& texts(std::string_view key) const;
  // The Settings record as sent (an object or an array); its reader lives with the settings.
  const nlohmann::json& settings(std::string_view key) const;

 private:
  const ArgumentValue& value(std::string_view key, ParamKind kind) const;

  const CommandDescriptor* command_;
  std::vector<ArgumentValue> values_;  // one per parameter, in the descriptor's order
};

// Decodes every parameter in order; the first failure gives the whole message for the page.
Result<Arguments> decode_arguments(const CommandDescriptor& command, const CommandPayload& payload);

// "invalid args `key` for command `command`: failure". For a body that finds its argument
// unreadable past the kind check (the Settings record), so the page sees the same form.
std::string argument_message(std::string_view command, std::string_view key, std::string_view failure);

}  // namespace lumavrik::shell
