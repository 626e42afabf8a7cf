// The files the user supplies: BIOS images per system, found in the BIOS folder the user chose,
// and the Switch emulators' key file, found where those emulators keep it.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace lumavrik::engines {

struct BiosStatus {
  std::vector<std::string> required;  // the system's hints as written
  std::optional<std::string> dir;     // the system's BIOS folder as stored
  std::vector<std::string> found;
  std::vector<std::string> missing;
  // For each hint of `found`, in its order: the name of a file that satisfies it, as the folder
  // spells it, so that the page can name the file rather than the hint's prefixes.
  std::vector<std::string> found_files;
};

// {"required", "dir", "found", "missing", "found_files"}.
void to_json(nlohmann::ordered_json& json, const BiosStatus& status);

struct SwitchKeysStatus {
  bool found = false;
  std::optional<std::string> path;
};

// {"found", "path"}.
void to_json(nlohmann::ordered_json& json, const SwitchKeysStatus& status);

struct BiosFiles {
  std::vector<std::string> found;
  std::vector<std::string> missing;
  std::vector<std::string> found_files;  // one per hint of `found`: a file satisfying it, the same every call
};

// Each hint ("a|b|c": file-name prefixes, any case) is found when a regular file at most two levels
// below `dir` (the folder's own entries are one level down) begins with one of its alternatives.
BiosFiles find_bios_files(const std::optional<std::string>& dir, std::span<const std::string> hints);

Result<BiosStatus> bios_status(const std::string& system);

// Stores the trimmed folder as the system's BIOS folder; null, empty or blank removes it.
Status set_bios_dir(const std::string& system, const std::optional<std::string>& dir);

// The first existing "prod.keys" under <root>/<emulator>/system, then .../keys, emulator by
// emulator, the first root before the second.
SwitchKeysStatus find_switch_keys(const std::optional<std::filesystem::path>& first,
                                  const std::optional<std::filesystem::path>& second);

// Over the user's configuration folder, then the user's data folder.
SwitchKeysStatus switch_keys_status();

}  // namespace lumavrik::engines
