// The records the page gets about virtual devices, and how they are read from the text the SDK
// tools print (avdmanager blocks, sdkmanager package tables, adb device lines).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumavrik::android {

struct Avd {
  std::string name;
  std::optional<std::string> device;
  std::optional<std::string> target;
  bool operator==(const Avd&) const = default;
};

struct DeviceDefinition {
  std::string id;
  std::string name;
  bool operator==(const DeviceDefinition&) const = default;
};

struct SystemImage {
  std::string package;  // "system-images;..."
  std::string description;
  bool installed = false;
  bool host_compatible = false;
  bool operator==(const SystemImage&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Avd& avd);
void to_json(nlohmann::ordered_json& json, const DeviceDefinition& device);
void to_json(nlohmann::ordered_json& json, const SystemImage& image);

// Lines cut at line feeds, carriage returns, or the two together; a last line only when not
// empty. Older command-line tools end their progress bar with a bare carriage return.
std::vector<std::string_view> split_lines(std::string_view text);

// The pieces around every "---------" separator of an avdmanager listing.
std::vector<std::string_view> split_blocks(std::string_view text);

// The valid virtual devices of `avdmanager list avd`, in its order. The ones it could not load
// follow a header of their own and are left out.
std::vector<Avd> parse_avd_listing(std::string_view output);
// The device definitions of `avdmanager list device`, in its order.
std::vector<DeviceDefinition> parse_device_listing(std::string_view output);

// "Name", "Device" and "Target" lines ("key: value"); nothing without a Name line.
std::optional<Avd> parse_avd_block(std::string_view block);
// The first quoted word of an "id:" line and the value of the "Name" line; nothing without both.
std::optional<DeviceDefinition> parse_device_block(std::string_view block);
// The "system-images;" rows of the installed and available sections of `sdkmanager --list`.
std::vector<SystemImage> parse_system_images(std::string_view output);

// The serial of an "emulator-N<space>device" line of `adb devices`; nothing for any other line.
std::optional<std::string> parse_adb_device_line(std::string_view line);

}  // namespace lumavrik::android
