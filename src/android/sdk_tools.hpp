// The Android SDK the user installed: where it lies, where its tools are, and how one tool is run
// (with a Java runtime chosen for it, its failures turned into one message with a hint).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/process.hpp"

namespace lumavrik::android {

// The SDK folder: the setting android_sdk_path, then ANDROID_HOME, then ANDROID_SDK_ROOT, each
// taken as stored when it is not blank.
Result<std::string> android_sdk_root();

std::filesystem::path avdmanager_path(std::string_view sdk);
std::filesystem::path sdkmanager_path(std::string_view sdk);
std::filesystem::path adb_path(std::string_view sdk);

enum class CmdlineTool { Avdmanager, Sdkmanager };
// avdmanager_path or sdkmanager_path. When that file is missing from an SDK folder that exists
// (Android Studio installs no command-line tools by default), a message naming the package to
// install; any other trouble shows when the tool is started.
Result<std::filesystem::path> cmdline_tool(std::string_view sdk, CmdlineTool tool);
std::filesystem::path emulator_path(std::string_view sdk);

// A folder holding a regular file bin/java (links followed).
bool is_java_folder(const std::filesystem::path& folder);

// The major version a Java folder's name starts with: the first run of ASCII digits, 0 when there
// is none or it does not fit in 32 bits ("jdk-17.0.2" gives 17, "jdk1.8.0_292" gives 1).
std::uint32_t leading_number(std::string_view text);

// Where Java runtimes are looked for when JAVA_HOME names none: Android Studio's own runtimes in
// order, then the folders whose entries are Java installs.
struct JavaPlaces {
  std::vector<std::filesystem::path> studio_runtimes;
  std::vector<std::filesystem::path> vendor_folders;
};

// /opt/android-studio/jbr, $HOME/android-studio/jbr (HOME read afresh), then /usr/lib/jvm.
JavaPlaces default_java_places();

// The JAVA_HOME a tool gets: the inherited one when it names a Java folder, else the first
// Android Studio runtime, else the newest Java 17 or later of the vendor folders, else none.
struct JavaChoice {
  enum class Kind { Inherited, Chosen, Removed } kind = Kind::Removed;
  std::filesystem::path folder;  // set for Chosen
};
JavaChoice choose_java_home(const platform::Environment& environment, const JavaPlaces& places);

struct SdkToolOptions {
  JavaPlaces java = default_java_places();
  // The tool is killed when it runs longer; nullopt: it may run as long as it likes.
  std::optional<std::chrono::milliseconds> timeout;
};

// Runs the tool to its end with no input; answers its standard output, or one message that starts
// with a hint for the user and ends with the tool's own output.
Result<std::string> run_sdk_tool(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const SdkToolOptions& options = {});

// The trimmed value when it is 1 to 128 bytes of ASCII letters, digits, space, '-', '.', ';', '_',
// '(' or ')' not starting with '-'; else "{label} invalide : caractères non autorisés". Everything
// the user types passes here before it reaches avdmanager or sdkmanager (by argv, so parentheses,
// as in the device id "4in WVGA (Nexus S)", are only text).
Result<std::string> check_avd_field(std::string_view label, std::string_view value);

}  // namespace lumavrik::android
