// The Settings record's JSON forms. One table row per field drives the writers and both readers.
#include "settings/settings.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <variant>

#include "common/json_description.hpp"
#include "common/json_reading.hpp"

namespace lumavrik::settings {
namespace {

using json = nlohmann::json;

using Member = std::variant<std::vector<std::string> Settings::*, std::optional<std::string> Settings::*,
                            bool Settings::*, std::optional<bool> Settings::*,
                            std::optional<std::uint8_t> Settings::*, std::optional<std::uint32_t> Settings::*,
                            std::optional<double> Settings::*, TextMap Settings::*>;

// One row of the field table: the JSON key and a pointer to the Settings member. The variant
// alternative the pointer lands in picks the branch of decode_value and settings_to_json that
// handles it.
struct Field {
  std::string_view key;
  Member member;
};

// clang-format off
constexpr std::array<Field, kSettingsFieldCount> kFields = {{
    {"folders", &Settings::folders},
    {"dolphin_path", &Settings::dolphin_path},
    {"melonds_path", &Settings::melonds_path},
    {"switch_path", &Settings::switch_path},
    {"android_sdk_path", &Settings::android_sdk_path},
    {"igdb_client_id", &Settings::igdb_client_id},
    {"igdb_client_secret", &Settings::igdb_client_secret},
    {"thegamesdb_api_key", &Settings::thegamesdb_api_key},
    {"theme", &Settings::theme},
    {"auto_update", &Settings::auto_update},
    {"language", &Settings::language},
    {"fullscreen", &Settings::fullscreen},
    {"auto_scan", &Settings::auto_scan},
    {"dolphin_args", &Settings::dolphin_args},
    {"melonds_args", &Settings::melonds_args},
    {"switch_args", &Settings::switch_args},
    {"android_cold_boot", &Settings::android_cold_boot},
    {"confirm_before_launch", &Settings::confirm_before_launch},
    {"accent", &Settings::accent},
    {"resolution_preset", &Settings::resolution_preset},
    {"resolution_custom", &Settings::resolution_custom},
    {"vsync", &Settings::vsync},
    {"speed_limit_percent", &Settings::speed_limit_percent},
    {"aspect_ratio", &Settings::aspect_ratio},
    {"disable_sdl_tweaks", &Settings::disable_sdl_tweaks},
    {"sdl_mappings", &Settings::sdl_mappings},
    {"sdl_mappings_file", &Settings::sdl_mappings_file},
    {"gamepad_deadzone", &Settings::gamepad_deadzone},
    {"gamepad_swap_ab", &Settings::gamepad_swap_ab},
    {"auto_scan_minutes", &Settings::auto_scan_minutes},
    {"close_to_tray", &Settings::close_to_tray},
    {"disable_watch", &Settings::disable_watch},
    {"backup_keep", &Settings::backup_keep},
    {"engine_paths", &Settings::engine_paths},
    {"engine_args", &Settings::engine_args},
    {"bios_dirs", &Settings::bios_dirs},
}};
// clang-format on

const Field* find_field(std::string_view key) {
  // Linear search over the 36 rows. It answers nullptr for an unknown key, and both readers and
  // the duplicate check then skip that key without an error.
  for (const auto& field : kFields)
    if (field.key == key) return &field;
  return nullptr;
}

// Decoding errors travel as exceptions inside this file only; the public functions return them.
struct DecodeError {
  std::string message;
};

// Thrown only inside this file. The public readers settings_from_json_text and settings_from_json
// catch it and turn it into a failed Result.
[[noreturn]] void decode_fail(std::string message) {
  throw DecodeError{std::move(message)};
}

[[noreturn]] void type_fail(std::string_view key, const json& value, std::string_view expected) {
  decode_fail(
      fmt::format("invalid type: {}, expected {} for key `{}`", describe_json_value(value), expected, key));
}

// Anything but a JSON string is a type error, null included. So a null element inside "folders" or
// a map value fails the whole record.
std::string decode_text(std::string_view key, const json& value, std::string_view expected) {
  if (!value.is_string()) type_fail(key, value, expected);
  return value.get<std::string>();
}

// Integers only: a number written with a fraction or an exponent is a float to the parser and refused.
template <typename Int>
Int decode_integer(std::string_view key, const json& value, std::string_view expected) {
  // Example for u8: 300 is unsigned and above 255, so it is refused; 255 is kept. The unsigned
  // branch comes first because the parser stores non-negative integers as unsigned, so the signed
  // branch sees only negatives, which `n < 0` refuses before any cast.
  constexpr auto max = std::numeric_limits<Int>::max();
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > max)
      decode_fail(fmt::format("invalid value: integer `{}`, expected {} for key `{}`", n, expected, key));
    return static_cast<Int>(n);
  }
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max)
      decode_fail(fmt::format("invalid value: integer `{}`, expected {} for key `{}`", n, expected, key));
    return static_cast<Int>(n);
  }
  // Reached for floats such as 5.0, strings, arrays and objects. Null never gets here, because the
  // optional branch handles it first.
  type_fail(key, value, expected);
}

// T is the member's own type, so each branch is chosen at compile time per field. The first
// failure throws and abandons the whole Settings being built.
void decode_value(Settings& settings, const Field& field, const json& value) {
  const std::string_view key = field.key;
  std::visit(
      [&](auto member) {
        using T = std::remove_reference_t<decltype(settings.*member)>;
        T& target = settings.*member;
        // Lists, maps and plain bools have no null case. Null for "folders", "engine_paths" or
        // "fullscreen" is a type error, not a reset.
        if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          if (!value.is_array()) type_fail(key, value, "a sequence of strings");
          T list;
          for (const auto& element : value) list.push_back(decode_text(key, element, "a string"));
          target = std::move(list);
        } else if constexpr (std::is_same_v<T, TextMap>) {
          if (!value.is_object()) type_fail(key, value, "a map of strings");
          T map;
          for (const auto& [name, element] : value.items()) map[name] = decode_text(key, element, "a string");
          target = std::move(map);
        } else if constexpr (std::is_same_v<T, bool>) {
          if (!value.is_boolean()) type_fail(key, value, "a boolean");
          target = value.get<bool>();
        } else {
          // For every optional field, null means absent, which matches what settings_to_json
          // writes for an absent value.
          if (value.is_null()) {
            target.reset();
            return;
          }
          using V = typename T::value_type;
          if constexpr (std::is_same_v<V, std::string>) {
            target = decode_text(key, value, "a string");
          } else if constexpr (std::is_same_v<V, bool>) {
            if (!value.is_boolean()) type_fail(key, value, "a boolean");
            target = value.get<bool>();
          } else if constexpr (std::is_same_v<V, std::uint8_t>) {
            target = decode_integer<std::uint8_t>(key, value, "u8");
          } else if constexpr (std::is_same_v<V, std::uint32_t>) {
            target = decode_integer<std::uint32_t>(key, value, "u32");
          } else {
            static_assert(std::is_same_v<V, double>);
            // Any JSON number is accepted, integers included. A value that is not finite is
            // refused with the range message rather than stored.
            if (!value.is_number()) type_fail(key, value, "f64");
            double number = value.get<double>();
            if (!std::isfinite(number)) decode_fail(fmt::format("number out of range for key `{}`", key));
            target = number;
          }
        }
      },
      field.member);
}

// Keys missing from the object keep the Settings defaults (false, empty or absent), and unknown
// keys are ignored. A repeated key cannot be seen here, because the parsed object already holds
// only one value for it.
Settings decode_object(const json& object) {
  Settings settings;
  for (const auto& [name, value] : object.items()) {
    if (const Field* field = find_field(name)) decode_value(settings, *field, value);
  }
  return settings;
}

// Elements match rows by position. A list of two elements sets only folders and dolphin_path and
// leaves the rest at their defaults; a list of 37 or more fails.
Settings decode_list(const json& list) {
  if (list.size() > kFields.size())
    decode_fail(fmt::format("invalid length {}, expected struct Settings with {} elements", list.size(),
                            kFields.size()));
  Settings settings;
  for (std::size_t i = 0; i < list.size(); ++i) decode_value(settings, kFields[i], list[i]);
  return settings;
}

Settings decode_value_form(const json& value) {
  if (value.is_object()) return decode_object(value);
  if (value.is_array()) return decode_list(value);
  decode_fail(fmt::format("invalid type: {}, expected struct Settings", describe_json_value(value)));
}

// Only these four bytes count as leading space. A byte-order mark or a form feed is not skipped
// and then fails the '{' or '[' check.
bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

nlohmann::ordered_json settings_to_json(const Settings& settings) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& field : kFields) {
    std::visit(
        [&](auto member) {
          const auto& value = settings.*member;
          using T = std::remove_cvref_t<decltype(value)>;
          // Indexing creates the key as null first. An optional that is left unset therefore comes
          // out as null instead of being omitted, and the key order follows kFields because
          // ordered_json keeps insertion order.
          nlohmann::ordered_json& slot = object[std::string(field.key)];
          if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            slot = nlohmann::ordered_json::array();
            for (const auto& text : value) slot.push_back(text);
          } else if constexpr (std::is_same_v<T, TextMap>) {
            slot = nlohmann::ordered_json::object();
            for (const auto& [name, text] : value) slot[name] = text;
          } else if constexpr (std::is_same_v<T, bool>) {
            // Plain bools are always written, false included.
            slot = value;
          } else if constexpr (std::is_same_v<T, std::optional<double>>) {
            if (value && std::isfinite(*value)) slot = *value;
          } else {
            if (value) slot = *value;
          }
        },
        field.member);
  }
  return object;
}

// Strings that are not valid UTF-8 (never produced by the readers) are written with U+FFFD rather
// than failing: writing a record cannot fail.
std::string settings_to_compact_json(const Settings& settings) {
  return settings_to_json(settings).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string settings_to_indented_json(const Settings& settings) {
  return settings_to_json(settings).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<Settings> settings_from_json_text(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && is_json_space(text[start])) ++start;
  // Empty or all-space text gets the parser's end-of-input wording without calling the parser.
  if (start == text.size()) return fail("EOF while parsing a value");
  // The JSON parser would skip a byte-order mark; the file format does not allow one.
  if (text[start] != '{' && text[start] != '[')
    return fail(fmt::format("expected value at byte {}", start + 1));
  // The parser would take a NUL byte for the end of the text and accept what comes before it.
  if (auto nul = nul_byte_position(text)) return fail(fmt::format("invalid NUL byte at byte {}", *nul + 1));

  // Parsing into a DOM would let a repeated top-level key overwrite the first one silently.
  bool top_is_object = text[start] == '{';
  // Holds only known keys, so an unknown key repeated at the top level is still accepted.
  std::set<std::string, std::less<>> seen;
  // Depth 1 key events are the top-level keys of an object. In list form top_is_object is false
  // and nothing is checked. Returning true keeps every value, and a DecodeError thrown here leaves
  // parse and reaches the catch below.
  auto on_event = [&](int depth, json::parse_event_t event, json& parsed) {
    if (top_is_object && depth == 1 && event == json::parse_event_t::key) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (find_field(key) && !seen.insert(key).second) decode_fail(fmt::format("duplicate field `{}`", key));
    }
    return true;
  };
  try {
    // The call allows exceptions and refuses comments, so text after the record other than space
    // is a parse error.
    json value = json::parse(text.substr(start), on_event, true, false);
    return decode_value_form(value);
  } catch (const DecodeError& error) {
    return fail(error.message);
  } catch (const json::exception& error) {
    return fail(error.what());
  }
}

// There is no duplicate-key check here, because the value was parsed elsewhere. Only DecodeError
// is caught and turned into a failed Result.
Result<Settings> settings_from_json(const nlohmann::json& value) {
  try {
    return decode_value_form(value);
  } catch (const DecodeError& error) {
    return fail(error.message);
  }
}

}  // namespace lumavrik::settings
