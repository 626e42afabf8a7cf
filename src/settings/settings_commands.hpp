// The settings commands the page calls (get_settings, and the write of save_settings) and the
// updater of the SDK folder. The emulator executables and the SDK folder change only through the
// updaters: a save keeps what the file holds for them.
#pragma once

#include <string_view>

#include "common/result.hpp"
#include "settings/secrets.hpp"
#include "settings/settings.hpp"

namespace lumavrik::settings {

// The settings with the credentials completed from the credential store.
Result<Settings> get_settings();

// Writes the page's record, keeping the stored emulator executables, SDK folder and engine_paths,
// normalising the folders and moving the credentials to the store. The folder watcher is restarted
// by the save_settings command itself, one layer up.
Status save_settings_file(const Settings& sent, SecretCache& cache = secret_cache());

// Read-modify-write of settings.json under settings_lock(); answers the record as written.
Result<Settings> store_android_sdk_path(std::string_view folder);

}  // namespace lumavrik::settings
