// The Settings record: the whole user configuration, and its JSON forms (object and list form).
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace lumavrik::settings {

using TextMap = std::map<std::string, std::string>;

// Field order is the key order of every written form and the element order of the list form.
struct Settings {
  std::vector<std::string> folders;
  std::optional<std::string> dolphin_path;
  std::optional<std::string> melonds_path;
  std::optional<std::string> switch_path;
  std::optional<std::string> android_sdk_path;
  std::optional<std::string> igdb_client_id;
  std::optional<std::string> igdb_client_secret;
  std::optional<std::string> thegamesdb_api_key;
  std::optional<std::string> theme;
  std::optional<bool> auto_update;
  std::optional<std::string> language;
  bool fullscreen = false;
  bool auto_scan = false;
  std::optional<std::string> dolphin_args;
  std::optional<std::string> melonds_args;
  std::optional<std::string> switch_args;
  bool android_cold_boot = false;
  bool confirm_before_launch = false;
  std::optional<std::string> accent;
  std::optional<std::string> resolution_preset;
  std::optional<std::uint8_t> resolution_custom;
  std::optional<bool> vsync;
  std::optional<std::uint32_t> speed_limit_percent;
  std::optional<std::string> aspect_ratio;
  bool disable_sdl_tweaks = false;
  std::optional<std::string> sdl_mappings;
  std::optional<std::string> sdl_mappings_file;
  std::optional<double> gamepad_deadzone;
  bool gamepad_swap_ab = false;
  std::optional<std::uint32_t> auto_scan_minutes;
  bool close_to_tray = false;
  bool disable_watch = false;
  std::optional<std::uint32_t> backup_keep;
  TextMap engine_paths;
  TextMap engine_args;
  TextMap bios_dirs;

  bool operator==(const Settings&) const = default;
};

inline constexpr std::size_t kSettingsFieldCount = 36;

// The object form as a JSON value, keys in field order (absent options as null, non-finite reals as null).
nlohmann::ordered_json settings_to_json(const Settings& settings);

// The reply form of get_settings: the object form without any white space outside strings.
std::string settings_to_compact_json(const Settings& settings);

// The layout of settings.json: two-space indentation, no line feed after the final brace.
std::string settings_to_indented_json(const Settings& settings);

// Decodes JSON text that starts (after space, tab, LF, CR) with "{" (object form) or "[" (list
// form) and has nothing but those four characters after the record. Any other text is an error,
// a leading byte-order mark included. A known key given twice is an error.
Result<Settings> settings_from_json_text(std::string_view text);

// Decodes an already parsed value (the settings argument of save_settings): an object or an array;
// anything else is a type error naming "struct Settings".
Result<Settings> settings_from_json(const nlohmann::json& value);

}  // namespace lumavrik::settings
