// Whole WebSocket messages as a page (or anyone holding a session) can send them. Whatever is
// answered must carry the request's own id back.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "fuzz_input.hpp"
#include "shell/bridge_message.hpp"
#include "shell/command_arguments.hpp"
#include "shell/command_table.hpp"

namespace {

using namespace lumavrik::shell;

// The frame the bridge would answer with must be JSON whose id is the request's.
void check_answer(std::string_view id, std::string_view frame_bytes) {
  auto answer =
      nlohmann::json::parse(reply_frame_head(id, false) + "\"x\"" + std::string(kFrameTail), nullptr, false);
  if (answer.is_discarded() || answer["id"] != nlohmann::json::parse(id)) std::abort();
  auto request = nlohmann::json::parse(frame_bytes, nullptr, false);
  if (!request.is_discarded() && request.is_object() && request.contains("id") &&
      request["id"] != answer["id"])
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumavrik::fuzz::Input input(data, size);
  auto kind = input.choice() & 1 ? FrameKind::Binary : FrameKind::Text;
  auto message = read_bridge_message(input.rest(), kind);
  if (auto* refused = std::get_if<BridgeRefusal>(&message)) {
    check_answer(refused->id, input.rest());
  } else if (auto* call = std::get_if<BridgeCall>(&message)) {
    check_answer(call->id, input.rest());
    if (call->target == BridgeCall::Target::Command)
      if (const auto* command = find_command(call->name)) (void)decode_arguments(*command, call->payload);
  }
  return 0;
}
