// What the bridge hands to the command dispatcher, and how the dispatcher answers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "common/json_text.hpp"
#include "common/result.hpp"

namespace lumavrik::shell {

// The page always sends a JSON object; a raw byte body is refused by every command that takes
// a parameter from the request.
using CommandPayload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// A reply's value: a tree (keys in the record's own order), text already written, which is passed
// on as it stands, or text written as it is sent (the whole library's list), which the bridge may
// send in parts without ever holding it whole.
using CommandValue = std::variant<nlohmann::ordered_json, JsonText, JsonStream>;

struct CommandReply {
  bool ok = false;
  // The result on success, the error message (a JSON string) otherwise.
  CommandValue value;
};

// The value's compact JSON text; strings that are not valid UTF-8 carry U+FFFD in their place.
// Text already written is shared, not copied; text written as it is sent is written whole, and its
// failure is the error.
Result<std::shared_ptr<const std::string>> shared_command_value_text(const CommandValue& value);
// The same, with a failed writer's message as the text.
inline std::string command_value_text(const CommandValue& value) {
  auto text = shared_command_value_text(value);
  return text ? **text : text.error();
}

// Called exactly once, from whichever thread finished the command.
using ReplyFn = std::function<void(CommandReply)>;

// Whether whoever asked still waits for the answer. A command that has not started when this turns
// false is dropped unrun, its reply with it. Empty: always.
using StillWanted = std::function<bool()>;

// Called exactly once with how many entries a reply would list, from whichever thread counted them.
using CountFn = std::function<void(std::uint64_t)>;

class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  virtual void dispatch(std::string name, CommandPayload args, ReplyFn reply, StillWanted wanted) = 0;
  // How many entries (games, places) the reply to `name` would list, counted no further than
  // `most` + 1, without building it: what a reply that may hold much of the library costs. A
  // command that cannot tell answers `most` + 1, as do arguments that cannot be read.
  virtual void count_reply(std::string name, CommandPayload args, std::uint64_t most, CountFn done) {
    (void)name;
    (void)args;
    done(most + 1);
  }
};

}  // namespace lumavrik::shell
