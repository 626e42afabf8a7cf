// What the bridge hands to the command dispatcher, and how the dispatcher answers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumavrik::shell {

// The page always sends a JSON object; a raw byte body is refused by every command that takes
// a parameter from the request.
using CommandPayload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct CommandReply {
  bool ok = false;
  // The result on success (keys in the record's own order), the error message (a JSON string) otherwise.
  nlohmann::ordered_json value;
};

// Called exactly once, from whichever thread finished the command.
using ReplyFn = std::function<void(CommandReply)>;

class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  virtual void dispatch(std::string name, CommandPayload args, ReplyFn reply) = 0;
};

}  // namespace lumavrik::shell
