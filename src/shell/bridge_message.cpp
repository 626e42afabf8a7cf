#include "shell/bridge_message.hpp"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "common/json_nesting.hpp"
#include "shell/app_config.hpp"

namespace lumavrik::shell {
namespace {

using nlohmann::json;

std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

BridgeMessage read_bridge_message(std::string_view bytes, FrameKind kind) {
  const char* frame = kind == FrameKind::Text ? "text" : "binary";
  // Copying, dumping and destroying a parsed tree recurse per level: bound it before parsing.
  if (!json_nesting_within(bytes))
    return BridgeDrop{
        fmt::format("Pont : message {} refusé, plus de {} niveaux d'imbrication", frame, kMaxJsonNesting)};
  auto message = json::parse(bytes, nullptr, false);
  if (message.is_discarded() || !message.is_object())
    return BridgeDrop{fmt::format("Pont : message {} ignoré, objet JSON attendu", frame)};
  auto id = message.find("id");
  if (id == message.end()) return BridgeDrop{fmt::format("Pont : message {} ignoré, sans id", frame)};
  // A number too large for a double (1e400) would go back as null: no answer could reach its asker.
  if ((!id->is_number() && !id->is_string()) || (id->is_number_float() && !std::isfinite(id->get<double>())))
    return BridgeDrop{fmt::format("Pont : message {} ignoré, id ni nombre ni texte", frame)};

  BridgeCall call{.id = compact(*id)};
  auto command = message.find("cmd");
  auto service = message.find("shell");
  if (command != message.end() && command->is_string()) {
    call.target = BridgeCall::Target::Command;
    call.name = command->get<std::string>();
  } else if (service != message.end() && service->is_string()) {
    call.target = BridgeCall::Target::Shell;
    call.name = service->get<std::string>();
    if (!shell_service_permitted(call.name))
      return BridgeRefusal{std::move(call.id), fmt::format("Shell service {} not allowed", call.name)};
  } else {
    return BridgeRefusal{std::move(call.id), "invalid message: \"cmd\" or \"shell\" expected"};
  }

  if (kind == FrameKind::Binary) {
    if (call.target == BridgeCall::Target::Shell)
      return BridgeRefusal{
          std::move(call.id),
          fmt::format("Shell service {} expected JSON arguments but the IPC call used a bytes payload",
                      call.name)};
    call.payload = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    return call;
  }
  json args = json::object();
  if (auto given = message.find("args"); given != message.end()) args = std::move(*given);
  call.payload = std::move(args);
  return call;
}

std::string reply_frame_head(std::string_view id, bool ok) {
  return fmt::format(R"({{"id":{},"{}":)", id, ok ? "ok" : "err");
}

std::string event_frame_head(std::string_view event) {
  return fmt::format(R"({{"event":{},"payload":)", compact(json(std::string(event))));
}

}  // namespace lumavrik::shell
