// The fixed table of the 29 supported systems and its lookups.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumavrik::library {

// The position of a row of the system table; kNoSystem when nothing matched.
using SystemId = std::uint8_t;
inline constexpr std::size_t kSystemCount = 29;
inline constexpr SystemId kNoSystem = 29;

// Rows with a dedicated engine; every other row is driven by the generic engine.
inline constexpr SystemId kGameCubeWii = 0;
inline constexpr SystemId kDs = 1;
inline constexpr SystemId kSwitch = 2;

struct SystemSpec {
  std::optional<std::string_view> libretro_system;
  std::optional<std::string_view> thegamesdb_platforms;  // comma-separated, no spaces
  std::optional<std::string_view> release_repo;          // "owner/name"; absent: not installed automatically
  std::string_view id;
  std::string_view label;
  std::string_view emulator;
  std::span<const std::string_view> executables;  // base names, no ".exe"
  std::span<const std::string_view> extensions;   // lower case, no dot
  std::span<const std::string_view> fullscreen_args;
  std::span<const std::string_view> leading_args;
  std::span<const std::string_view> pre_game_args;
  std::string_view igdb_platforms;  // comma-separated, no spaces
  std::string_view download_page;   // https
  // Each hint is one or more file-name prefixes separated by '|'.
  std::span<const std::string_view> bios_files;
  SystemId index = kNoSystem;
  bool experimental = false;
  bool launch_by_id = false;
};

// The 29 rows in SystemId order; constant, readable from any thread.
const std::array<SystemSpec, kSystemCount>& system_table();

// The first row whose id equals `id` byte for byte.
std::optional<SystemId> system_by_id(std::string_view id);

// The row owning the extension (no dot, any ASCII case); "iso" is always gamecube_wii. kNoSystem when none.
SystemId system_for_extension(std::string_view extension);

// From `position` on, the next row other than `given` with the same emulator and executables;
// moves `position` past it. kNoSystem when the table is exhausted.
SystemId next_system_sharing_emulator(std::size_t& position, const SystemSpec& given);

// Every other row sharing the system's emulator, in table order.
std::vector<SystemId> systems_sharing_emulator(SystemId system);

struct SystemInfo {
  std::string id;
  std::string label;
  std::string emulator;
  std::vector<std::string> extensions;
  bool can_install = false;
  bool experimental = false;
  std::string download_page;
  bool display_cli = false;
  std::vector<std::string> bios_files;

  bool operator==(const SystemInfo&) const = default;
};

// One record per row, in table order.
std::vector<SystemInfo> list_systems();

// {"id", "label", "emulator", "extensions", "can_install", "experimental", "download_page",
//  "display_cli", "bios_files"} in that order.
void to_json(nlohmann::ordered_json& json, const SystemInfo& info);

}  // namespace lumavrik::library
