// Emulator paths in the settings: three systems keep theirs in fields of their own, every other one
// in engine_paths under its id.
#include "engines/engine_paths.hpp"

#include "common/unicode.hpp"
#include "engines/engine.hpp"
#include "settings/settings_commands.hpp"
#include "settings/settings_file.hpp"

namespace lumavrik::engines {
namespace {

// The one field pick_path serves that is not a system id. It gets a folder picker and a store of
// its own.
constexpr std::string_view kAndroidSdkField = "android_sdk_path";

}  // namespace

void set_engine_path(settings::Settings& settings, library::SystemId system, std::string_view path) {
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
      // operator[] adds the id's entry or overwrites it, so storing twice still leaves one entry
      // per system.
      settings.engine_paths[std::string(library::system_table()[system].id)] = std::string(path);
  }
}

Result<settings::Settings> store_engine_path(library::SystemId system, std::string_view path) {
  return settings::update_settings(
      [&](settings::Settings& settings) { set_engine_path(settings, system, path); });
}

Result<settings::Settings> store_engine_path(library::SystemId system, const std::filesystem::path& path) {
  // The decoded string is a temporary that lives to the end of the full expression, so the view
  // stays valid for the whole call.
  return store_engine_path(system, std::string_view(unicode::decode_lossy(path.native())));
}

Result<settings::Settings> store_installed_engine_path(library::SystemId system, std::string_view path) {
  return settings::update_settings([&](settings::Settings& settings) {
    set_engine_path(settings, system, path);
    // After the system's own path, each system sharing its emulator gets the same path only when
    // configured_engine_path finds none for it, which treats a blank path as none. All of this
    // happens within the one update.
    for (auto other : library::systems_sharing_emulator(system))
      if (!configured_engine_path(settings, other)) set_engine_path(settings, other, path);
  });
}

Result<std::optional<std::string>> pick_path(std::string_view field, Dialogs& dialogs) {
  DialogOptions options;
  options.kind = field == kAndroidSdkField ? DialogKind::OpenFolder : DialogKind::OpenFile;
  auto chosen = dialogs.show(options);
  if (!chosen) return fail(std::move(chosen.error()));
  // A cancelled dialog is a success with no value, and nothing is stored.
  if (!*chosen) return std::optional<std::string>();
  std::string text = unicode::decode_lossy(**chosen);

  Result<settings::Settings> stored = fail("");
  if (field == kAndroidSdkField) {
    stored = settings::store_android_sdk_path(text);
  } else {
    auto system = library::system_by_id(field);
    // Any other field must be a system id. An unknown one fails before anything is written.
    if (!system) return fail("Champ inconnu");
    stored = store_engine_path(*system, std::string_view(text));
  }
  if (!stored) return fail(std::move(stored.error()));
  // Answers the same decoded text that was stored.
  return std::optional<std::string>(std::move(text));
}

}  // namespace lumavrik::engines
