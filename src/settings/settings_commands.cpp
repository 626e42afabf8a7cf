// Settings commands and path updaters. Every change is one read-modify-write under settings_lock(),
// so a path stored by an updater while a save runs is never overwritten by that save.
#include "settings/settings_commands.hpp"

#include <mutex>

#include "common/unicode.hpp"
#include "engines/engine.hpp"
#include "settings/library_folders.hpp"
#include "settings/settings_file.hpp"

namespace lumavrik::settings {
namespace {

constexpr std::string_view kAndroidSdkField = "android_sdk_path";

}  // namespace

Result<Settings> get_settings() {
  return load_settings();
}

Status save_settings(const Settings& sent, const std::shared_ptr<EventSink>& events,
                     library::WatcherState& watcher, SecretCache& cache) {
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
  library::restart_watcher(events, watcher, sent);
  return {};
}

Result<std::optional<std::string>> pick_path(std::string_view field, Dialogs& dialogs) {
  DialogOptions options;
  options.kind = field == kAndroidSdkField ? DialogKind::OpenFolder : DialogKind::OpenFile;
  auto chosen = dialogs.show(options);
  if (!chosen) return fail(std::move(chosen.error()));
  if (!*chosen) return std::optional<std::string>();
  std::string text = unicode::decode_lossy(**chosen);

  Result<Settings> stored = fail("");
  if (field == kAndroidSdkField) {
    stored = store_android_sdk_path(text);
  } else {
    auto system = library::system_by_id(field);
    if (!system) return fail("Champ inconnu");
    stored = store_engine_path(*system, std::string_view(text));
  }
  if (!stored) return fail(std::move(stored.error()));
  return std::optional<std::string>(std::move(text));
}

void set_engine_path(Settings& settings, library::SystemId system, std::string_view path) {
  switch (system) {
    case library::kGameCubeWii:
      settings.dolphin_path = std::string(path);
      break;
    case library::kDs:
      settings.melonds_path = std::string(path);
      break;
    case library::kSwitch:
      settings.switch_path = std::string(path);
      break;
    default:
      settings.engine_paths[std::string(library::system_table()[system].id)] = std::string(path);
  }
}

Result<Settings> store_engine_path(library::SystemId system, std::string_view path) {
  return update_settings([&](Settings& settings) { set_engine_path(settings, system, path); });
}

Result<Settings> store_engine_path(library::SystemId system, const std::filesystem::path& path) {
  return store_engine_path(system, std::string_view(unicode::decode_lossy(path.native())));
}

Result<Settings> store_installed_engine_path(library::SystemId system, std::string_view path) {
  return update_settings([&](Settings& settings) {
    set_engine_path(settings, system, path);
    for (auto other : library::systems_sharing_emulator(system))
      if (!engines::configured_engine_path(settings, other)) set_engine_path(settings, other, path);
  });
}

Result<Settings> store_android_sdk_path(std::string_view folder) {
  return update_settings([&](Settings& settings) { settings.android_sdk_path = std::string(folder); });
}

}  // namespace lumavrik::settings
