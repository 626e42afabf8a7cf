// The Android commands. Which devices exist is asked from avdmanager and which run from adb, every
// time: nothing is recorded here. The order of the checks is part of each command's behaviour: the
// SDK lookup comes before the name checks, and install_apk checks its path before anything else.
#include "android/commands.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <optional>

#include "common/unicode.hpp"
#include "platform/process.hpp"
#include "settings/app_data.hpp"
#include "settings/settings_file.hpp"

namespace lumavrik::android {
namespace {

// What an instance's console answered when asked its name: the name, nothing (it cannot tell
// yet), or its refusal of adb.
struct NameAnswer {
  std::optional<RunningEmulator> emulator;
  std::optional<std::string> refusal;
};

// One name query per serial; fails only when the time ran out.
Result<NameAnswer> query_avd_name(const AdbCalls& adb, const std::string& serial) {
  auto output = adb.run({"-s", serial, "emu", "avd", "name"});
  if (!output) {
    if (adb.expired()) return fail(output.error());
    return NameAnswer{};
  }
  auto lines = split_lines(*output);
  if (lines.empty()) return NameAnswer{};
  auto name = unicode::trim(lines.front());
  // adb prints what the console says after its greeting; a console that refused adb's token
  // says "KO: authentication token does not match ~/.emulator_console_auth_token".
  if (name.starts_with("KO:"))
    return NameAnswer{.refusal = fmt::format("La console de l'émulateur {} refuse adb : {}", serial, name)};
  if (name.empty() || name == "OK") return NameAnswer{};
  return NameAnswer{.emulator = RunningEmulator{serial, std::string(name)}};
}

// The first running instance that reports exactly `name` (not trimmed, case-sensitive). When none
// does but a console refused adb, that refusal is the answer: the instance may be the one.
Result<std::optional<RunningEmulator>> find_running(const AdbCalls& adb, const std::string& name) {
  auto running = list_running_emulators(adb);
  if (!running) return fail(running.error());
  for (auto& emulator : running->named)
    if (emulator.name == name) return std::optional<RunningEmulator>(std::move(emulator));
  if (running->refusal) return fail(*running->refusal);
  return std::optional<RunningEmulator>();
}

}  // namespace

AdbCalls::AdbCalls(std::filesystem::path adb, std::chrono::milliseconds limit, JavaPlaces java)
    : adb_(std::move(adb)),
      limit_(limit),
      deadline_(std::chrono::steady_clock::now() + limit),
      java_(std::move(java)) {}

bool AdbCalls::expired() const {
  return std::chrono::steady_clock::now() >= deadline_;
}

std::string AdbCalls::timed_out_message() const {
  return fmt::format("{} ne répond pas : arrêté après {:g} secondes sans réponse.",
                     unicode::decode_lossy(adb_.native()), std::chrono::duration<double>(limit_).count());
}

Result<std::string> AdbCalls::run(const std::vector<std::string>& args) const {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
  if (left <= std::chrono::milliseconds::zero()) return fail(timed_out_message());
  auto output = run_sdk_tool(adb_, args, {.java = java_, .timeout = left});
  if (!output && expired()) return fail(timed_out_message());
  return output;
}

Result<std::vector<Avd>> list_avds() {
  auto sdk = android_sdk_root();
  if (!sdk) return fail(sdk.error());
  auto tool = cmdline_tool(*sdk, CmdlineTool::Avdmanager);
  if (!tool) return fail(tool.error());
  auto output = run_sdk_tool(*tool, {"list", "avd"});
  if (!output) return fail(output.error());
  return parse_avd_listing(*output);
}

Result<std::vector<DeviceDefinition>> list_device_definitions() {
  auto sdk = android_sdk_root();
  if (!sdk) return fail(sdk.error());
  auto tool = cmdline_tool(*sdk, CmdlineTool::Avdmanager);
  if (!tool) return fail(tool.error());
  auto output = run_sdk_tool(*tool, {"list", "device"});
  if (!output) return fail(output.error());
  return parse_device_listing(*output);
}

Result<std::vector<SystemImage>> list_system_images() {
  auto sdk = android_sdk_root();
  if (!sdk) return fail(sdk.error());
  auto tool = cmdline_tool(*sdk, CmdlineTool::Sdkmanager);
  if (!tool) return fail(tool.error());
  auto output = run_sdk_tool(*tool, {"--list"});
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
  auto tool = cmdline_tool(*sdk, CmdlineTool::Avdmanager);
  if (!tool) return fail(tool.error());
  auto ran = run_sdk_tool(
      *tool, {"create", "avd", "-n", *checked_name, "-k", *checked_package, "-d", *checked_device});
  if (!ran) return fail(ran.error());
  return {};
}

Status delete_avd(const std::string& name) {
  auto sdk = android_sdk_root();
  if (!sdk) return fail(sdk.error());
  auto checked = check_avd_field("Nom", name);
  if (!checked) return fail(checked.error());
  auto tool = cmdline_tool(*sdk, CmdlineTool::Avdmanager);
  if (!tool) return fail(tool.error());
  auto ran = run_sdk_tool(*tool, {"delete", "avd", "-n", *checked});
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

Result<std::vector<std::string>> running_avds(std::chrono::milliseconds limit) {
  auto sdk = android_sdk_root();
  if (!sdk) return fail(sdk.error());
  auto running = list_running_emulators(AdbCalls(adb_path(*sdk), limit));
  if (!running) return fail(running.error());
  if (running->refusal) return fail(*running->refusal);
  std::vector<std::string> names;
  for (auto& emulator : running->named) names.push_back(std::move(emulator.name));
  return names;
}

Status stop_avd(const std::string& name, std::chrono::milliseconds limit) {
  auto sdk = android_sdk_root();
  if (!sdk) return fail(sdk.error());
  AdbCalls adb(adb_path(*sdk), limit);
  auto found = find_running(adb, name);
  if (!found) return fail(found.error());
  if (!*found) return fail(fmt::format("Aucune instance en cours d'exécution pour l'AVD '{}'", name));
  auto ran = adb.run({"-s", (*found)->serial, "emu", "kill"});
  if (!ran) return fail(ran.error());
  return {};
}

Status install_apk(const std::string& name, const std::string& path) {
  if (!unicode::ascii_lower(path).ends_with(".apk"))
    return fail("Seuls les fichiers .apk peuvent être installés");
  // adb reads an argument that starts with '-' as an option; an absolute path never does.
  if (!path.starts_with('/')) return fail("Chemin de l'APK invalide : un chemin absolu est attendu");
  // adb would only say "failed to stat", which reads like a broken SDK.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail(fmt::format("Fichier APK introuvable : {}", path));
  auto sdk = android_sdk_root();
  if (!sdk) return fail(sdk.error());
  auto found = find_running(AdbCalls(adb_path(*sdk)), name);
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
  auto checked = check_avd_field("Paquet", package);
  if (!checked) return fail(checked.error());
  auto tool = cmdline_tool(*sdk, CmdlineTool::Sdkmanager);
  if (!tool) return fail(tool.error());
  // Nothing is written to the tool: a licence question reads end of input and fails with its hint.
  auto ran = run_sdk_tool(*tool, {"--install", *checked});
  if (!ran) return fail(ran.error());
  return {};
}

Result<RunningEmulators> list_running_emulators(const AdbCalls& adb) {
  auto output = adb.run({"devices"});
  if (!output) return fail(output.error());
  auto lines = split_lines(*output);
  RunningEmulators running;
  // The first line is adb's "List of devices attached" heading, whatever it holds.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto serial = parse_adb_device_line(lines[i]);
    if (!serial) continue;
    auto answer = query_avd_name(adb, *serial);
    if (!answer) return fail(answer.error());
    if (answer->emulator) running.named.push_back(std::move(*answer->emulator));
    if (answer->refusal && !running.refusal) running.refusal = std::move(answer->refusal);
  }
  return running;
}

}  // namespace lumavrik::android
