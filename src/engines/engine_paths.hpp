// Where each system's emulator executable is stored in the settings, the updaters that store one,
// and the pick_path command that asks the user for one (or for the SDK folder).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/dialogs.hpp"
#include "common/result.hpp"
#include "library/system_table.hpp"
#include "settings/settings.hpp"

namespace lumavrik::engines {

// Puts `path` into the field that holds the system's emulator executable, exactly as given.
void set_engine_path(settings::Settings& settings, library::SystemId system, std::string_view path);

// Read-modify-write of settings.json under settings_lock(); each answers the record as written.
Result<settings::Settings> store_engine_path(library::SystemId system, std::string_view path);
// The same for a file-system path; what is not valid UTF-8 in it becomes U+FFFD.
Result<settings::Settings> store_engine_path(library::SystemId system, const std::filesystem::path& path);
inline Result<settings::Settings> store_engine_path(library::SystemId system, const std::string& path) {
  return store_engine_path(system, std::string_view(path));
}
inline Result<settings::Settings> store_engine_path(library::SystemId system, const char* path) {
  return store_engine_path(system, std::string_view(path));
}
// Also fills every other system served by the same emulator that has no usable path yet.
Result<settings::Settings> store_installed_engine_path(library::SystemId system, std::string_view path);

// Shows a folder picker for "android_sdk_path" and a file picker for anything else, then stores the
// choice in that field. Nothing when the user cancels; "Champ inconnu" when `field` names no system.
Result<std::optional<std::string>> pick_path(std::string_view field, Dialogs& dialogs);

}  // namespace lumavrik::engines
