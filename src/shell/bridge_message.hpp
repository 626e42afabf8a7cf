// One WebSocket message of the page as the bridge reads it, and the frames it answers with. Kept
// apart from the sockets so every frame a client can send is checked (and fuzzed) without them.
//
//   {"id": N|"text", "cmd": "name", "args": {...}}     a command for the dispatcher
//   {"id": N|"text", "shell": "name", "args": {...}}   a service of the shell
//   answers {"id": ..., "ok": VALUE} or {"id": ..., "err": "message"}
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "shell/command_request.hpp"

namespace lumavrik::shell {

enum class FrameKind { Text, Binary };

// A call to pass on. `id` is the request's id as JSON text, to be written back as it came.
struct BridgeCall {
  enum class Target { Command, Shell };
  std::string id;
  Target target = Target::Command;
  std::string name;
  // A command's arguments: the "args" object of a text frame, the whole frame's bytes of a binary
  // one (which every command that reads an argument refuses). A shell service's are always JSON.
  CommandPayload payload;
};

// A message with a usable id that is answered at once with this error.
struct BridgeRefusal {
  std::string id;
  std::string message;
};

// A message nobody can be told about (no usable id): dropped, `reason` goes to the log.
struct BridgeDrop {
  std::string reason;
};

using BridgeMessage = std::variant<BridgeCall, BridgeRefusal, BridgeDrop>;

// Reads one message as a whole text, its nesting bounded; an id must be a number or a string. A
// message that is not valid JSON is refused when a usable id comes before the fault, else dropped.
BridgeMessage read_bridge_message(std::string_view bytes, FrameKind kind);

// What goes before and after a value in the frames the bridge writes, so a large value is sent
// without being copied into its frame: `head` + value + "}".
std::string reply_frame_head(std::string_view id, bool ok);
std::string event_frame_head(std::string_view event);
inline constexpr std::string_view kFrameTail = "}";

}  // namespace lumavrik::shell
