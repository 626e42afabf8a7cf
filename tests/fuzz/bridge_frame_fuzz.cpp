// Whole WebSocket messages as a page (or anyone holding a session) can send them. Whatever is
// answered must carry the request's own id back, and only a message that is one whole JSON text (as
// every reader of the program takes it) may become a call.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "common/json_reading.hpp"
#include "fuzz_input.hpp"
#include "shell/bridge_message.hpp"
#include "shell/command_arguments.hpp"
#include "shell/command_table.hpp"

namespace {

using namespace lumavrik::shell;
using lumavrik::parse_whole_json;

// The frame the bridge would answer with must be JSON whose id is the request's.
void check_answer(std::string_view id, const nlohmann::json& request) {
  auto answer = parse_whole_json(reply_frame_head(id, false) + "\"x\"" + std::string(kFrameTail));
  if (answer.is_discarded() || answer["id"] != parse_whole_json(id)) std::abort();
  if (!request.is_discarded() && request.is_object() && request.contains("id") &&
      request["id"] != answer["id"])
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumavrik::fuzz::Input input(data, size);
  auto kind = input.choice() & 1 ? FrameKind::Binary : FrameKind::Text;
  const auto request = parse_whole_json(input.rest());
  auto message = read_bridge_message(input.rest(), kind);
  if (auto* refused = std::get_if<BridgeRefusal>(&message)) {
    check_answer(refused->id, request);
  } else if (auto* call = std::get_if<BridgeCall>(&message)) {
    if (request.is_discarded()) std::abort();
    check_answer(call->id, request);
    if (call->target == BridgeCall::Target::Command)
      if (const auto* command = find_command(call->name)) (void)decode_arguments(*command, call->payload);
  }
  return 0;
}
