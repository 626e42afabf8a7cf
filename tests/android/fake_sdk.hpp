// A private Android SDK for the tests: a private home whose settings name an SDK folder holding
// fake avdmanager, sdkmanager, adb and emulator scripts. Each records its calls and the JAVA_HOME
// it was given, and answers what the test put in its reply files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings/app_data.hpp"
#include "settings/settings_file.hpp"
#include "support/fake_programs.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folders.hpp"

namespace lumavrik::testing {

// The real tools' output, as avdmanager and sdkmanager print it.
inline constexpr const char* kAvdListing =
    "Available Android Virtual Devices:\n"
    "    Name: Pixel_7\n"
    "  Device: pixel_7 (Google)\n"
    "    Path: /home/u/.android/avd/Pixel_7.avd\n"
    "  Target: Google Play (Google Inc.)\n"
    "          Based on: Android 14.0 (UpsideDownCake) Tag/ABI: google_apis_playstore/x86_64\n"
    "  Sdcard: 512M\n"
    "---------\n"
    "    Name: Tablet\n"
    "  Device: Nexus 10 (Google)\n"
    "    Path: /home/u/.android/avd/Tablet.avd\n"
    "  Target: Google APIs (Google Inc.)\n"
    "          Based on: Android 13.0 (Tiramisu) Tag/ABI: google_apis/x86_64\n"
    "    Skin: nexus_10\n"
    "  Sdcard: 512M\n"
    "\n"
    "The following Android Virtual Devices could not be loaded:\n"
    "    Name: Broken\n"
    "    Path: /home/u/.android/avd/Broken.avd\n"
    "   Error: Missing system image for Google Play arm64-v8a Broken.\n"
    "---------\n"
    "    Name: Pixel_2_API_28\n"
    "    Path: /home/u/.android/avd/Pixel_2_API_28.avd\n"
    "   Error: Google pixel_2 no longer exists as a device\n";

inline constexpr const char* kDeviceListing =
    "Available devices definitions:\n"
    "id: 0 or \"automotive_1024p_landscape\"\n"
    "    Name: Automotive (1024p landscape)\n"
    "    OEM : Google\n"
    "    Tag : android-automotive-playstore\n"
    "---------\n"
    "id: 1 or \"pixel_7\"\n"
    "    Name: Pixel 7\n"
    "    OEM : Google\n"
    "---------\n"
    "id: 2 or \"4in WVGA (Nexus S)\"\n"
    "    Name: 4\" WVGA (Nexus S)\n"
    "    OEM : Generic\n";

// Current command-line tools: the progress bar ends its line, and an image with a newer revision is
// listed in all three sections, the last one pairing its installed and available revisions.
inline constexpr const char* kImageListing =
    "[=======================================] 100% Computing updates...             \n"
    "Installed packages:\n"
    "  Path                                                  | Version | Description                      | "
    "Location\n"
    "  -------                                               | ------- | -------                          | "
    "-------\n"
    "  build-tools;34.0.0                                    | 34.0.0  | Android SDK Build-Tools 34       | "
    "build-tools/34.0.0\n"
    "  emulator                                              | 35.1.4  | Android Emulator                 | "
    "emulator\n"
    "  system-images;android-35;google_apis_playstore;x86_64 | 8       | Google Play Intel x86_64 Atom    | "
    "system-images/android-35/google_apis_playstore/x86_64\n"
    "\n"
    "Available Packages:\n"
    "  Path                                                  | Version | Description\n"
    "  -------                                               | ------- | -------\n"
    "  emulator                                              | 35.2.10 | Android Emulator\n"
    "  system-images;android-34;google_apis;arm64-v8a        | 14      | Google APIs ARM 64 v8a System "
    "Image\n"
    "  system-images;android-35;google_apis_playstore;x86_64 | 9       | Google Play Intel x86_64 Atom "
    "System Image\n"
    "\n"
    "Available Updates:\n"
    "  ID                                                    | Installed | Available\n"
    "  -------                                               | -------   | -------\n"
    "  emulator                                              | 35.1.4    | 35.2.10\n"
    "  system-images;android-35;google_apis_playstore;x86_64 | 8         | 9\n";

// Older command-line tools (and sdk-tools 26): each step of the progress bar overwrites the last
// after a bare carriage return, and so does the first header.
inline constexpr const char* kOldImageListing =
    "[=                                      ] 4% Loading local repository...       \r"
    "[=========                              ] 25% Fetch remote repository...       \r"
    "[=======================================] 100% Computing updates...             \r"
    "Installed packages:\n"
    "  Path                                               | Version | Description                            "
    " | "
    "Location\n"
    "  -------                                            | ------- | -------                                "
    " | "
    "-------\n"
    "  platform-tools                                     | 28.0.1  | Android SDK Platform-Tools             "
    " | "
    "platform-tools/\n"
    "  system-images;android-28;google_apis_playstore;x86 | 9       | Google Play Intel x86 Atom System "
    "Image | "
    "system-images/android-28/google_apis_playstore/x86/\n"
    "\n"
    "Available Packages:\n"
    "  Path                                               | Version | Description\n"
    "  -------                                            | ------- | -------\n"
    "  system-images;android-28;google_apis_playstore;x86 | 9       | Google Play Intel x86 Atom System "
    "Image\n"
    "  system-images;android-28;default;x86_64            | 4       | Intel x86 Atom_64 System Image\n";

class FakeSdk {
 public:
  FakeSdk()
      : android_home_("ANDROID_HOME", std::nullopt),
        android_sdk_root_("ANDROID_SDK_ROOT", std::nullopt),
        java_home_("JAVA_HOME", std::nullopt) {
    std::filesystem::create_directories(record());
    write_tool(sdk() / "cmdline-tools" / "latest" / "bin" / "avdmanager", "avdmanager");
    write_tool(sdk() / "cmdline-tools" / "latest" / "bin" / "sdkmanager", "sdkmanager");
    write_script(sdk() / "platform-tools" / "adb", record_lines("adb") + R"(case "$1" in
  devices) cat "$d/adb.devices"; exit 0 ;;
  -s) serial=$2; shift 2 ;;
  *) exit 1 ;;
esac
if [ "$1 $2 $3" = "emu avd name" ]; then
  [ -f "$d/adb.name.$serial" ] || { echo "error: no emulator console" >&2; exit 1; }
  cat "$d/adb.name.$serial"; exit 0
fi
if [ "$1 $2" = "emu kill" ]; then printf 'OK: killing emulator, bye bye\r\nOK\r\n'; exit 0; fi
if [ "$1" = install ]; then
  if [ -f "$d/adb.install.err" ]; then cat "$d/adb.install.err"; exit 1; fi
  echo "Performing Streamed Install"; echo Success; exit 0
fi
exit 1
)");
    write_script(
        sdk() / "emulator" / "emulator",
        record_lines("emulator") + R"(out=$(readlink /proc/$$/fd/1); echo "$out" > "$d/emulator.stdout"
echo "starting" ; echo "warning" >&2
echo $$ > "$d/emulator.tmp" && mv "$d/emulator.tmp" "$d/emulator.pid"
)");
    set_devices("List of devices attached\n\n");
  }

  std::filesystem::path root() const { return home_.root(); }
  std::filesystem::path sdk() const { return root() / "sdk"; }
  std::filesystem::path record() const { return root() / "record"; }

  // Stores `folder` (the fake SDK unless given) as the android_sdk_path setting.
  void configure(std::optional<std::string> folder = std::nullopt) const {
    auto path = settings::settings_path();
    ASSERT_TRUE(path) << path.error();
    settings::Settings record;
    record.android_sdk_path = folder.value_or(sdk().string());
    record.android_cold_boot = cold_boot;
    auto written = settings::write_settings_file(*path, record);
    ASSERT_TRUE(written) << written.error();
  }

  // What a generic tool (avdmanager, sdkmanager) prints and exits with from now on.
  void reply(const std::string& tool, const std::string& out, const std::string& err = "",
             int code = 0) const {
    write_file(record() / (tool + ".out"), out);
    write_file(record() / (tool + ".err"), err);
    write_file(record() / (tool + ".exit"), std::to_string(code));
  }

  // The `adb devices` listing, and the name each emulator console answers.
  void set_devices(const std::string& listing) const { write_file(record() / "adb.devices", listing); }
  void set_name(const std::string& serial, const std::string& answer) const {
    write_file(record() / ("adb.name." + serial), answer);
  }
  void fail_installs(const std::string& output) const { write_file(record() / "adb.install.err", output); }

  // From now on every adb call but `adb devices` (which no test can make a real adb server
  // answer) goes to the machine's adb, which reaches emulator consoles itself.
  void pass_calls_to_real_adb() const {
    write_script(sdk() / "platform-tools" / "adb", record_lines("adb") + R"(case "$1" in
  devices) cat "$d/adb.devices"; exit 0 ;;
esac
exec /usr/bin/adb "$@"
)");
  }

  // One line per call: the arguments, each followed by '|'.
  std::vector<std::string> calls(const std::string& tool) const { return lines(tool + ".calls"); }
  // One line per call: the JAVA_HOME the tool saw, or "(unset)".
  std::vector<std::string> java_homes(const std::string& tool) const { return lines(tool + ".java"); }
  std::string recorded(const std::string& name) const { return read_file(record() / name); }

  std::string app_log_text() const {
    auto file = settings::log_file_path();
    return file ? read_file(*file) : "";
  }

  bool cold_boot = false;

 private:
  std::string record_lines(const std::string& tool) const {
    return "d='" + record().string() +
           "'\n{ for a in \"$@\"; do printf '%s|' \"$a\"; done; echo; } >> \"$d/" + tool +
           ".calls\"\necho \"${JAVA_HOME-(unset)}\" >> \"$d/" + tool + ".java\"\n";
  }

  void write_tool(const std::filesystem::path& file, const std::string& tool) const {
    write_script(file, record_lines(tool) + "cat \"$d/" + tool + ".out\" 2>/dev/null\ncat \"$d/" + tool +
                           ".err\" >&2 2>/dev/null\nexit \"$(cat \"$d/" + tool +
                           ".exit\" 2>/dev/null || echo 0)\"\n");
  }

  std::vector<std::string> lines(const std::string& name) const {
    std::vector<std::string> out;
    std::string text = read_file(record() / name);
    std::size_t start = 0;
    while (start < text.size()) {
      auto end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }

  TempHome home_;
  ScopedEnv android_home_;
  ScopedEnv android_sdk_root_;
  ScopedEnv java_home_;
};

}  // namespace lumavrik::testing
