// The Android commands. Which devices exist is asked from avdmanager and which run from adb, every
// time: nothing is recorded here. The order of the checks is part of each command's behaviour: the
// SDK lookup comes before the name checks, and install_apk checks its path before anything else.
#include "android/commands.hpp"

#include <fmt/format.h>

#include <optional>

#include "common/unicode.hpp"
#include "platform/process.hpp"
#include "settings/app_data.hpp"
#include "settings/settings_file.hpp"

namespace lumavrik::android {
namespace {

// One name query per serial; an instance that cannot tell its name is left out.
std::optional<RunningEmulator> query_avd_name(const std::filesystem::path& adb, const std::string& serial,
                                              const SdkToolOptions& options) {
  auto output = run_sdk_tool(adb, {"-s", serial, "emu", "avd", "name"}, options);
  if (!output) return std::nullopt;
  auto lines = split_lines(*output);
  if (lines.empty()) return std::nullopt;
  auto name = unicode::trim(lines.front());
  if (name.empty() || name == "OK") return std::nullopt;
  return RunningEmulator{serial, std::string(name)};
}

// The first running instance that reports exactly `name` (not trimmed, case-sensitive).
Result<std::optional<RunningEmulator>> find_running(const std::string& sdk, const std::string& name) {
  auto running = list_running_emulators(adb_path(sdk));
  if (!running) return fail(running.error());
  for (auto& emulator : *running)
    if (emulator.name == name) return std::optional<RunningEmulator>(std::move(emulator));
  return std::optional<RunningEmulator>();
}

template <typename Record, typename Parse>
std::vector<Record> parse_blocks(const std::string& output, Parse parse) {
  std::vector<Record> records;
  for (auto block : split_blocks(output))
    if (auto record = parse(block)) records.push_back(std::move(*record));
  return records;
}

}  // namespace

SdkToolOptions adb_query_options() {
  SdkToolOptions options;
  options.timeout = kAdbQueryTimeout;
  return options;
}

Result<std::vector<Avd>> list_avds() {
  auto sdk = android_sdk_root();
  if (!sdk) return fail(sdk.error());
  auto output = run_sdk_tool(avdmanager_path(*sdk), {"list", "avd"});
  if (!output) return fail(output.error());
  return parse_blocks<Avd>(*output, parse_avd_block);
}

Result<std::vector<DeviceDefinition>> list_device_definitions() {
  auto sdk = android_sdk_root();
  if (!sdk) return fail(sdk.error());
  auto output = run_sdk_tool(avdmanager_path(*sdk), {"list", "device"});
  if (!output) return fail(output.error());
  return parse_blocks<DeviceDefinition>(*output, parse_device_block);
}

Result<std::vector<SystemImage>> list_system_images() {
  auto sdk = android_sdk_root();
  if (!sdk) return fail(sdk.error());
  auto output = run_sdk_tool(sdkmanager_path(*sdk), {"--list"});
  if (!output) return fail(output.error());
  return parse_system_images(*output);
}

Status create_avd(const std::string& name, const std::string& package, const std::string& device_id) {
  auto sdk = android_sdk_root();
  if (!sdk) return fail(sdk.error());
  auto checked_name = check_avd_field("Nom", name);
  if (!checked_name) return fail(checked_name.error());
  auto checked_package = check_avd_field("Paquet", package);
  if (!checked_package) return fail(checked_package.error());
  auto checked_device = check_avd_field("Appareil", device_id);
  if (!checked_device) return fail(checked_device.error());
  auto ran = run_sdk_tool(avdmanager_path(*sdk), {"create", "avd", "-n", *checked_name, "-k",
                                                  *checked_package, "-d", *checked_device});
  if (!ran) return fail(ran.error());
  return {};
}

Status delete_avd(const std::string& name) {
  auto sdk = android_sdk_root();
  if (!sdk) return fail(sdk.error());
  auto checked = check_avd_field("Nom", name);
  if (!checked) return fail(checked.error());
  auto ran = run_sdk_tool(avdmanager_path(*sdk), {"delete", "avd", "-n", *checked});
  if (!ran) return fail(ran.error());
  return {};
}

Status launch_avd(const std::string& name) {
  auto sdk = android_sdk_root();
  if (!sdk) return fail(sdk.error());
  auto checked = check_avd_field("Nom", name);
  if (!checked) return fail(checked.error());
  auto settings = settings::load_settings();
  if (!settings) return fail(settings.error());

  settings::app_log("INFO", fmt::format("Lancement de l'AVD {}", *checked));
  platform::SpawnOptions options{
      .argv = {emulator_path(*sdk).string(), "-avd", *checked, "-gpu", "host"},
      .output_file = "/dev/null",
      .null_stdin = false,
  };
  if (settings->android_cold_boot) options.argv.push_back("-no-snapshot");
  auto child = platform::spawn(options);
  if (!child) return fail(fmt::format("Échec du lancement de l'émulateur : {}", child.error()));
  // Nobody waits for the emulator; the background reaper collects it when it ends.
  child->let_go();
  return {};
}

Result<std::vector<std::string>> running_avds() {
  auto sdk = android_sdk_root();
  if (!sdk) return fail(sdk.error());
  auto running = list_running_emulators(adb_path(*sdk));
  if (!running) return fail(running.error());
  std::vector<std::string> names;
  for (auto& emulator : *running) names.push_back(std::move(emulator.name));
  return names;
}

Status stop_avd(const std::string& name) {
  auto sdk = android_sdk_root();
  if (!sdk) return fail(sdk.error());
  auto found = find_running(*sdk, name);
  if (!found) return fail(found.error());
  if (!*found) return fail(fmt::format("Aucune instance en cours d'exécution pour l'AVD '{}'", name));
  auto ran = run_sdk_tool(adb_path(*sdk), {"-s", (*found)->serial, "emu", "kill"}, adb_query_options());
  if (!ran) return fail(ran.error());
  return {};
}

Status install_apk(const std::string& name, const std::string& path) {
  if (!unicode::ascii_lower(path).ends_with(".apk"))
    return fail("Seuls les fichiers .apk peuvent être installés");
  // adb reads an argument that starts with '-' as an option; an absolute path never does.
  if (!path.starts_with('/')) return fail("Chemin de l'APK invalide : un chemin absolu est attendu");
  auto sdk = android_sdk_root();
  if (!sdk) return fail(sdk.error());
  auto found = find_running(*sdk, name);
  if (!found) return fail(found.error());
  if (!*found) return fail(fmt::format("L'AVD '{}' n'est pas démarré : lance-le d'abord", name));
  auto ran = run_sdk_tool(adb_path(*sdk), {"-s", (*found)->serial, "install", "-r", path});
  if (!ran) return fail(ran.error());
  settings::app_log("INFO", fmt::format("APK installé sur {} : {}", name, path));
  return {};
}

Status install_system_image(const std::string& package) {
  auto sdk = android_sdk_root();
  if (!sdk) return fail(sdk.error());
  auto tool = sdkmanager_path(*sdk);
  auto checked = check_avd_field("Paquet", package);
  if (!checked) return fail(checked.error());
  // Nothing is written to the tool: a licence question reads end of input and fails with its hint.
  auto ran = run_sdk_tool(tool, {"--install", *checked});
  if (!ran) return fail(ran.error());
  return {};
}

Result<std::vector<RunningEmulator>> list_running_emulators(const std::filesystem::path& adb,
                                                            const SdkToolOptions& options) {
  auto output = run_sdk_tool(adb, {"devices"}, options);
  if (!output) return fail(output.error());
  auto lines = split_lines(*output);
  std::vector<RunningEmulator> running;
  // The first line is adb's "List of devices attached" heading, whatever it holds.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto serial = parse_adb_device_line(lines[i]);
    if (!serial) continue;
    if (auto emulator = query_avd_name(adb, *serial, options)) running.push_back(std::move(*emulator));
  }
  return running;
}

}  // namespace lumavrik::android
