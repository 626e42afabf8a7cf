// Settings commands. Every change is one read-modify-write under settings_lock(), so a path stored
// by an updater while a save runs is never overwritten by that save.
#include "settings/settings_commands.hpp"

#include "settings/library_folders.hpp"
#include "settings/settings_file.hpp"

namespace lumavrik::settings {

Result<Settings> get_settings() {
  return load_settings();
}

Status save_settings_file(const Settings& sent, SecretCache& cache) {
  auto saved = update_settings([&](Settings& stored) {
    Settings record = sent;
    record.dolphin_path = std::move(stored.dolphin_path);
    record.melonds_path = std::move(stored.melonds_path);
    record.switch_path = std::move(stored.switch_path);
    record.android_sdk_path = std::move(stored.android_sdk_path);
    record.engine_paths = std::move(stored.engine_paths);
    record.folders = normalize_library_folders(sent.folders);
    move_secrets_to_store(record, cache);
    stored = std::move(record);
  });
  if (!saved) return fail(std::move(saved.error()));
  return {};
}

Result<Settings> store_android_sdk_path(std::string_view folder) {
  return update_settings([&](Settings& settings) { settings.android_sdk_path = std::string(folder); });
}

}  // namespace lumavrik::settings
