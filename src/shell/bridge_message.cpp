#include "shell/bridge_message.hpp"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "common/json_nesting.hpp"
#include "common/json_reading.hpp"
#include "shell/app_config.hpp"

namespace lumavrik::shell {
namespace {

using nlohmann::json;

std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A number too large for a double (1e400) would go back as null: no answer could reach its asker.
bool usable_id(const json& id) {
  return id.is_string() || (id.is_number() && (!id.is_number_float() || std::isfinite(id.get<double>())));
}

// Reads a message that is not valid JSON as far as it goes, for the top-level "id" written before the
// fault. The page writes the id first, so a text it could not encode (a lone surrogate, which
// JSON.stringify lets through) still gets its error instead of a call left waiting.
class IdBeforeFault final : public nlohmann::json_sax<json> {
 public:
  std::optional<std::string> id;

  bool null() override { return value(json()); }
  bool boolean(bool v) override { return value(json(v)); }
  bool number_integer(number_integer_t v) override { return value(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return value(json(v)); }
  bool string(string_t& v) override { return value(json(v)); }
  bool binary(binary_t&) override { return value(json()); }
  bool key(string_t& name) override {
    next_is_id_ = depth_ == 1 && name == "id";
    return true;
  }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool value(const json& v) {
    if (next_is_id_) id = usable_id(v) ? std::optional(compact(v)) : std::nullopt;
    next_is_id_ = false;
    return true;
  }
  bool open() {
    if (next_is_id_) id.reset();
    next_is_id_ = false;
    return ++depth_ <= kMaxJsonNesting;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  bool next_is_id_ = false;
};

std::optional<std::string> id_before_fault(std::string_view bytes) {
  IdBeforeFault finder;
  try {
    (void)json::sax_parse(bytes.begin(), bytes.end(), &finder);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return finder.id;
}

}  // namespace

BridgeMessage read_bridge_message(std::string_view bytes, FrameKind kind) {
  const char* frame = kind == FrameKind::Text ? "text" : "binary";
  // One reader for the whole text: a NUL byte, trailing bytes or too deep a nesting spoil it all.
  auto parsed = parse_whole_json_or_error(bytes);
  if (!parsed) {
    if (auto id = id_before_fault(bytes))
      return BridgeRefusal{std::move(*id), "invalid message: " + parsed.error()};
    return BridgeDrop{fmt::format("Pont : message {} ignoré, {}", frame, parsed.error())};
  }
  json& message = *parsed;
  if (!message.is_object())
    return BridgeDrop{fmt::format("Pont : message {} ignoré, objet JSON attendu", frame)};
  auto id = message.find("id");
  if (id == message.end()) return BridgeDrop{fmt::format("Pont : message {} ignoré, sans id", frame)};
  if (!usable_id(*id))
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
