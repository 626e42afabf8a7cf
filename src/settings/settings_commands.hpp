// The settings commands the page calls (get_settings, save_settings, pick_path) and the updaters
// that store emulator and SDK paths. The emulator executables and the SDK folder change only through
// the updaters: a save keeps what the file holds for them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/dialogs.hpp"
#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "library/system_table.hpp"
#include "library/watcher.hpp"
#include "settings/secrets.hpp"
#include "settings/settings.hpp"

namespace lumavrik::settings {

// The settings with the credentials completed from the credential store.
Result<Settings> get_settings();

// Writes the page's record, keeping the stored emulator executables, SDK folder and engine_paths,
// normalising the folders and moving the credentials to the store; after a successful write, restarts
// the folder watcher from the record as sent.
Status save_settings(const Settings& sent, const std::shared_ptr<EventSink>& events,
                     library::WatcherState& watcher, SecretCache& cache = secret_cache());

// Shows a folder picker for "android_sdk_path" and a file picker for anything else, then stores the
// choice in that field. Nothing when the user cancels; "Champ inconnu" when `field` names no system.
Result<std::optional<std::string>> pick_path(std::string_view field, Dialogs& dialogs);

// Puts `path` into the field that holds the system's emulator executable, exactly as given.
void set_engine_path(Settings& settings, library::SystemId system, std::string_view path);

// Read-modify-write of settings.json under settings_lock(); each answers the record as written.
Result<Settings> store_engine_path(library::SystemId system, std::string_view path);
// The same for a file-system path; what is not valid UTF-8 in it becomes U+FFFD.
Result<Settings> store_engine_path(library::SystemId system, const std::filesystem::path& path);
inline Result<Settings> store_engine_path(library::SystemId system, const std::string& path) {
  return store_engine_path(system, std::string_view(path));
}
inline Result<Settings> store_engine_path(library::SystemId system, const char* path) {
  return store_engine_path(system, std::string_view(path));
}
// Also fills every other system served by the same emulator that has no usable path yet.
Result<Settings> store_installed_engine_path(library::SystemId system, std::string_view path);
Result<Settings> store_android_sdk_path(std::string_view folder);

}  // namespace lumavrik::settings
