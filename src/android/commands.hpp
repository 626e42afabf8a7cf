// Bodies of the Android commands: listing virtual devices, device definitions and system images,
// and creating, deleting, starting, stopping and installing onto virtual devices. The dispatcher
// runs every one but launch_avd on the blocking pool; none keeps state between calls.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "android/sdk_tools.hpp"
#include "android/tool_output.hpp"
#include "common/result.hpp"

namespace lumavrik::android {

Result<std::vector<Avd>> list_avds();
Result<std::vector<DeviceDefinition>> list_device_definitions();
Result<std::vector<SystemImage>> list_system_images();

Status create_avd(const std::string& name, const std::string& package, const std::string& device_id);
Status delete_avd(const std::string& name);
// Starts the emulator without waiting for it; it is reaped when it ends.
Status launch_avd(const std::string& name);
Result<std::vector<std::string>> running_avds();
Status stop_avd(const std::string& name);
Status install_apk(const std::string& name, const std::string& path);
Status install_system_image(const std::string& package);

// A running emulator instance as adb reports it, with the virtual device name it answers.
struct RunningEmulator {
  std::string serial;  // "emulator-N"
  std::string name;
  bool operator==(const RunningEmulator&) const = default;
};

// The adb questions that should answer at once end after this long: a wedged adb server must not
// hold a command (and the page waiting on it) forever. Installs keep no limit.
inline constexpr std::chrono::seconds kAdbQueryTimeout{30};

SdkToolOptions adb_query_options();

// The emulators `adb devices` lists in state "device" whose name query answers, in adb's order.
Result<std::vector<RunningEmulator>> list_running_emulators(
    const std::filesystem::path& adb, const SdkToolOptions& options = adb_query_options());

}  // namespace lumavrik::android
