// Parsers of the SDK tools' text output. They never fail: what they cannot read gives nothing.
#include "android/tool_output.hpp"

#include "common/unicode.hpp"

namespace lumavrik::android {
namespace {

constexpr std::string_view kBlockSeparator = "---------";
// avdmanager prints it after the last valid device, with no separator before it.
constexpr std::string_view kUnloadedHeader = "The following Android Virtual Devices could not be loaded:";

// The two ARM ABIs an x86-64 machine cannot run at a usable speed; every other ABI counts as native.
bool host_compatible_abi(std::string_view package) {
  auto abi = package.substr(package.rfind(';') + 1);
  return abi != "arm64-v8a" && abi != "armeabi-v7a";
}

struct KeyValue {
  std::string_view key;
  std::string_view value;
};

// "key: value" cut at the first colon, both sides trimmed.
std::optional<KeyValue> key_value(std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return KeyValue{unicode::trim(line.substr(0, colon)), unicode::trim(line.substr(colon + 1))};
}

std::vector<std::string_view> split_at(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + separator.size());
  }
  return pieces;
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const Avd& avd) {
  json = nlohmann::ordered_json::object();
  json["name"] = avd.name;
  json["device"] = avd.device ? nlohmann::ordered_json(*avd.device) : nlohmann::ordered_json(nullptr);
  json["target"] = avd.target ? nlohmann::ordered_json(*avd.target) : nlohmann::ordered_json(nullptr);
}

void to_json(nlohmann::ordered_json& json, const DeviceDefinition& device) {
  json = nlohmann::ordered_json::object();
  json["id"] = device.id;
  json["name"] = device.name;
}

void to_json(nlohmann::ordered_json& json, const SystemImage& image) {
  json = nlohmann::ordered_json::object();
  json["package"] = image.package;
  json["description"] = image.description;
  json["installed"] = image.installed;
  json["host_compatible"] = image.host_compatible;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find_first_of("\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    text.remove_prefix(end + (crlf ? 2 : 1));
  }
  return lines;
}

std::vector<std::string_view> split_blocks(std::string_view text) {
  return split_at(text, kBlockSeparator);
}

std::vector<Avd> parse_avd_listing(std::string_view output) {
  // Only the text before the header holds valid devices; the header also ends the last of them.
  std::string_view valid = output;
  for (auto line : split_lines(output)) {
    if (unicode::trim(line) == kUnloadedHeader) {
      valid = output.substr(0, static_cast<std::size_t>(line.data() - output.data()));
      break;
    }
  }
  std::vector<Avd> avds;
  for (auto block : split_blocks(valid))
    if (auto avd = parse_avd_block(block)) avds.push_back(std::move(*avd));
  return avds;
}

std::vector<DeviceDefinition> parse_device_listing(std::string_view output) {
  std::vector<DeviceDefinition> devices;
  for (auto block : split_blocks(output))
    if (auto device = parse_device_block(block)) devices.push_back(std::move(*device));
  return devices;
}

std::optional<Avd> parse_avd_block(std::string_view block) {
  std::optional<std::string> name, device, target;
  for (auto line : split_lines(block)) {
    auto pair = key_value(line);
    if (!pair) continue;
    if (pair->key == "Name")
      name = std::string(pair->value);
    else if (pair->key == "Device")
      device = std::string(pair->value);
    else if (pair->key == "Target")
      target = std::string(pair->value);
  }
  if (!name) return std::nullopt;
  return Avd{std::move(*name), std::move(device), std::move(target)};
}

std::optional<DeviceDefinition> parse_device_block(std::string_view block) {
  std::optional<std::string> id, name;
  for (auto line : split_lines(block)) {
    auto text = unicode::trim(line);
    if (text.starts_with("id:")) {
      auto rest = text.substr(3);
      auto open = rest.find('"');
      if (open == std::string_view::npos) continue;
      auto close = rest.find('"', open + 1);
      if (close == std::string_view::npos) continue;
      id = std::string(rest.substr(open + 1, close - open - 1));
    } else if (auto pair = key_value(line); pair && pair->key == "Name") {
      name = std::string(pair->value);
    }
  }
  if (!id || !name) return std::nullopt;
  return DeviceDefinition{std::move(*id), std::move(*name)};
}

std::vector<SystemImage> parse_system_images(std::string_view output) {
  enum class Section { None, Installed, Available } section = Section::None;
  std::vector<SystemImage> images;
  for (auto line : split_lines(output)) {
    auto text = unicode::trim(line);
    if (text == "Installed packages:") {
      section = Section::Installed;
      continue;
    }
    if (text == "Available Packages:") {
      section = Section::Available;
      continue;
    }
    // Its rows pair an installed version with a newer one ("| 8 | 9"): they are no packages to list.
    if (text == "Available Updates:") {
      section = Section::None;
      continue;
    }
    if (section == Section::None) continue;
    auto pieces = split_at(line, "|");
    if (pieces.size() < 3) continue;
    auto package = unicode::trim(pieces[0]);
    if (!package.starts_with("system-images;")) continue;
    images.push_back({.package = std::string(package),
                      .description = std::string(unicode::trim(pieces[2])),
                      .installed = section == Section::Installed,
                      .host_compatible = host_compatible_abi(package)});
  }
  return images;
}

std::optional<std::string> parse_adb_device_line(std::string_view line) {
  auto words = unicode::split_white_space(line);
  if (words.size() < 2) return std::nullopt;
  if (words[1] != "device" || !words[0].starts_with("emulator-")) return std::nullopt;
  return std::move(words[0]);
}

}  // namespace lumavrik::android
