// The failure texts after "invalid args ...: " describe the JSON found and the kind expected, in
// the words of the usual JSON readers ("invalid type: string \"12\", expected i64").
#include "shell/command_arguments.hpp"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>

#include "common/json_description.hpp"

namespace lumavrik::shell {
namespace {

using nlohmann::json;

// The word that follows "expected" in a type failure. Every kind without its own case here, the
// text kinds among them, reads "a string", so a new kind that is not text needs its own case.
std::string_view expected(ParamKind kind) {
  switch (kind) {
    case ParamKind::Integer:
    case ParamKind::OptionalInteger:
      return "i64";
    case ParamKind::OptionalUnsigned:
      return "u64";
    case ParamKind::Boolean:
      return "a boolean";
    case ParamKind::TextList:
      return "a sequence";
    case ParamKind::SettingsRecord:
      return "struct Settings";
    default:
      return "a string";
  }
}

std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

// The integer is shown as its own JSON digits. For example, 9223372036854775808 sent for an
// Integer gives "invalid value: integer `9223372036854775808`, expected i64".
std::string out_of_range(const json& value, std::string_view expected) {
  return fmt::format("invalid value: integer `{}`, expected {}", value.dump(), expected);
}

// A number counts as an integer only when its text had no fraction and no exponent, which is what
// nlohmann's integer kinds record (12.0 and 1e3 arrive as number_float).
Result<ArgumentValue> to_signed(const json& value, ParamKind kind) {
  // nlohmann keeps parsed negative integers as signed and non-negative ones as unsigned. This
  // first test therefore catches the negatives, and the branch below catches every value from 0
  // up.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    // Only unsigned values above 9223372036854775807 fail here. Such a value is refused as out of
    // range rather than wrapped to a negative number.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail(out_of_range(value, expected(kind)));
    return static_cast<std::int64_t>(number);
  }
  return fail(invalid_type(value, expected(kind)));
}

Result<ArgumentValue> to_unsigned(const json& value, ParamKind kind) {
  // A negative signed value, for example -1, is refused as out of range ("expected u64"). Floats,
  // strings and other kinds fail as a wrong type.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if (number < 0) return fail(out_of_range(value, expected(kind)));
    return static_cast<std::uint64_t>(number);
  }
  return fail(invalid_type(value, expected(kind)));
}

// Texts become paths, names, argv entries and database values, which a NUL would cut short after
// every check had passed on the whole text ("/tmp/a\0.apk" ends in ".apk", adb would get "/tmp/a").
bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

std::string nul_refused(std::string_view text) {
  // The text is wrapped back into a JSON string, so it is described in the same words as any other
  // value found.
  return fmt::format("invalid value: {}, expected a string without NUL characters",
                     describe_json_value(json(std::string(text))));
}

// The refusal of the first string of a record, keys included, that holds a NUL.
std::optional<std::string> nul_in_record(const json& value) {
  // This walks the record depth first. Object keys come in nlohmann::json's sorted key order and
  // array items by index, so "first" follows that order. Numbers, booleans and null pass
  // untouched.
  if (value.is_string() && holds_nul(value.get_ref<const std::string&>()))
    return nul_refused(value.get_ref<const std::string&>());
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      if (holds_nul(key)) return nul_refused(key);
      if (auto refused = nul_in_record(item)) return refused;
    }
  } else if (value.is_array()) {
    for (const auto& item : value)
      if (auto refused = nul_in_record(item)) return refused;
  }
  return std::nullopt;
}

Result<ArgumentValue> convert(const json& value, ParamKind kind) {
  switch (kind) {
    case ParamKind::Integer:
    case ParamKind::OptionalInteger:
      return to_signed(value, kind);
    case ParamKind::OptionalUnsigned:
      return to_unsigned(value, kind);
    case ParamKind::Boolean:
      // Only JSON true and false pass; 0, 1 or "true" fall through to the type failure below.
      if (value.is_boolean()) return value.get<bool>();
      break;
    case ParamKind::Text:
    case ParamKind::OptionalText:
      if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (holds_nul(text)) return fail(nul_refused(text));
        return text;
      }
      break;
    case ParamKind::TextList:
      // An empty array gives an empty list. The first item that is not a string stops the decoding
      // and is named against "a string" rather than "a sequence". For example, ["a", 3] fails on
      // 3.
      if (value.is_array()) {
        std::vector<std::string> items;
        items.reserve(value.size());
        for (const auto& item : value) {
          if (!item.is_string()) return fail(invalid_type(item, "a string"));
          const auto& text = item.get_ref<const std::string&>();
          if (holds_nul(text)) return fail(nul_refused(text));
          items.push_back(text);
        }
        return items;
      }
      break;
    case ParamKind::SettingsRecord:
      // Its reader accepts an object keyed by setting or an array of the values in key order. Its
      // paths and arguments reach children and files like any other text.
      if (value.is_object() || value.is_array()) {
        // One NUL anywhere refuses the whole record. Otherwise the JSON is kept unread, and its
        // own reader checks it later through Arguments::settings.
        if (auto refused = nul_in_record(value)) return fail(std::move(*refused));
        return value;
      }
      break;
    default:
      // Any other kind yields "no value" rather than a failure.
      return std::monostate{};
  }
  return fail(invalid_type(value, expected(kind)));
}

// Only these three kinds treat an absent or null key as "no value". A required Text sent as null
// reaches convert and fails as a wrong type, not as a missing key.
bool optional(ParamKind kind) {
  return kind == ParamKind::OptionalInteger || kind == ParamKind::OptionalUnsigned ||
         kind == ParamKind::OptionalText;
}

Result<ArgumentValue> decode_one(const CommandDescriptor& command, const Param& param,
                                 const CommandPayload& payload) {
  // Parameters the dispatcher supplies read nothing from the request. They get "no value" even
  // when the payload is bytes.
  if (!from_request(param.kind)) return std::monostate{};
  if (std::holds_alternative<std::vector<std::uint8_t>>(payload))
    return fail(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                            command.name, param.key));
  const auto& object = std::get<json>(payload);
  // A payload that is not an object has no keys; keys match with their case.
  const json* value = nullptr;
  if (object.is_object()) {
    auto found = object.find(param.key);
    if (found != object.end()) value = &*found;
  }
  if (optional(param.kind) && (value == nullptr || value->is_null())) return std::monostate{};
  // Only an absent key is "missing". A required key present as null goes on to convert and fails
  // there.
  if (value == nullptr)
    return fail(fmt::format("command {} missing required key {}", command.name, param.key));
  return convert(*value, param.kind);
}

[[noreturn]] void misuse(const CommandDescriptor& command, std::string_view key) {
  // Thrown for wiring mistakes only: an accessor asking for a key or kind its command lacks, or a
  // value list whose length differs from the parameter list.
  throw std::logic_error(fmt::format("command {} has no argument {} of that kind", command.name, key));
}

}  // namespace

std::string argument_message(std::string_view command, std::string_view key, std::string_view failure) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, failure);
}

// Parameters are decoded in descriptor order, and the first failure ends the decoding; later
// parameters are not examined. On success, values_ lines up index for index with command.params.
Result<Arguments> decode_arguments(const CommandDescriptor& command, const CommandPayload& payload) {
  std::vector<ArgumentValue> values;
  values.reserve(command.params.size());
  for (const auto& param : command.params) {
    auto value = decode_one(command, param, payload);
    if (!value) return fail(argument_message(command.name, param.key, value.error()));
    values.push_back(std::move(*value));
  }
  return Arguments(command, std::move(values));
}

Arguments::Arguments(const CommandDescriptor& command, std::vector<ArgumentValue> values)
    : command_(&command), values_(std::move(values)) {
  // "(count)" stands in the key's place in the thrown message, since no single key is at fault.
  if (values_.size() != command.params.size()) misuse(command, "(count)");
}

// This is a linear search that must match both key and kind. A key that exists under another kind
// throws just like an unknown one. The reference returned lives as long as this Arguments.
const ArgumentValue& Arguments::value(std::string_view key, ParamKind kind) const {
  for (std::size_t i = 0; i < command_->params.size(); ++i) {
    const auto& param = command_->params[i];
    if (param.key == key && param.kind == kind) return values_[i];
  }
  misuse(*command_, key);
}

std::int64_t Arguments::integer(std::string_view key) const {
  // The required accessors take the kind's alternative directly, relying on decode having stored
  // exactly that alternative.
  return std::get<std::int64_t>(value(key, ParamKind::Integer));
}

std::optional<std::int64_t> Arguments::optional_integer(std::string_view key) const {
  const auto& v = value(key, ParamKind::OptionalInteger);
  // "No value" (absent or null) comes back as nullopt.
  if (const auto* number = std::get_if<std::int64_t>(&v)) return *number;
  return std::nullopt;
}

std::optional<std::uint64_t> Arguments::optional_unsigned(std::string_view key) const {
  const auto& v = value(key, ParamKind::OptionalUnsigned);
  if (const auto* number = std::get_if<std::uint64_t>(&v)) return *number;
  return std::nullopt;
}

bool Arguments::boolean(std::string_view key) const {
  return std::get<bool>(value(key, ParamKind::Boolean));
}

const std::string& Arguments::text(std::string_view key) const {
  return std::get<std::string>(value(key, ParamKind::Text));
}

std::optional<std::string> Arguments::optional_text(std::string_view key) const {
  const auto& v = value(key, ParamKind::OptionalText);
  // The text is copied out, unlike text(), which returns a reference into values_.
  if (const auto* text = std::get_if<std::string>(&v)) return *text;
  return std::nullopt;
}

const std::vector<std::string>& Arguments::texts(std::string_view key) const {
  return std::get<std::vector<std::string>>(value(key, ParamKind::TextList));
}

const nlohmann::json& Arguments::settings(std::string_view key) const {
  return std::get<nlohmann::json>(value(key, ParamKind::SettingsRecord));
}

}  // namespace lumavrik::shell
