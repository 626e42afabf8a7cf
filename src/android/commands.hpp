// Bodies of the Android commands: listing virtual devices, device definitions and system images,
// and creating, deleting, starting, stopping and installing onto virtual devices. The dispatcher
// runs every one but launch_avd on the blocking pool; none keeps state between calls.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "android/sdk_tools.hpp"
#include "android/tool_output.hpp"
#include "common/result.hpp"

namespace lumavrik::android {

// What an adb command may take in all, its listing, name queries and stop together: a wedged adb
// server or emulator consoles that never answer must not hold the command (and the page waiting
// on it) for long. Installs keep no limit.
inline constexpr std::chrono::seconds kAdbCommandLimit{30};

Result<std::vector<Avd>> list_avds();
Result<std::vector<DeviceDefinition>> list_device_definitions();
Result<std::vector<SystemImage>> list_system_images();

Status create_avd(const std::string& name, const std::string& package, const std::string& device_id);
Status delete_avd(const std::string& name);
// Starts the emulator without waiting for it; it is reaped when it ends.
Status launch_avd(const std::string& name);
Result<std::vector<std::string>> running_avds(std::chrono::milliseconds limit = kAdbCommandLimit);
Status stop_avd(const std::string& name, std::chrono::milliseconds limit = kAdbCommandLimit);
Status install_apk(const std::string& name, const std::string& path);
Status install_system_image(const std::string& package);

// A running emulator instance as adb reports it, with the virtual device name it answers.
struct RunningEmulator {
  std::string serial;  // "emulator-N"
  std::string name;
  bool operator==(const RunningEmulator&) const = default;
};

// The adb calls of one command, sharing one time limit: each call gets what is left of it.
class AdbCalls {
 public:
  AdbCalls(std::filesystem::path adb, std::chrono::milliseconds limit = kAdbCommandLimit,
           JavaPlaces java = default_java_places());

  // adb's standard output, or its failure; once the limit is spent, the message saying so.
  Result<std::string> run(const std::vector<std::string>& args) const;
  // Whether the limit is spent: a failed call then failed for want of time.
  bool expired() const;

 private:
  std::string timed_out_message() const;

  std::filesystem::path adb_;
  std::chrono::milliseconds limit_;
  std::chrono::steady_clock::time_point deadline_;
  JavaPlaces java_;
};

// The emulators `adb devices` lists in state "device", with the names their consoles answer.
struct RunningEmulators {
  std::vector<RunningEmulator> named;
  // Why an instance left out of `named` could not be asked its name: its console refused adb
  // ("KO: ..."), usually because its token is not the one in ~/.emulator_console_auth_token.
  std::optional<std::string> refusal;
};

// An instance whose name query fails is left out; a console that refuses adb is left out and
// named in `refusal`; a listing or a query cut short by the time limit fails the whole listing.
Result<RunningEmulators> list_running_emulators(const AdbCalls& adb);

}  // namespace lumavrik::android
