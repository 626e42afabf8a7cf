// Finding emulators already on the machine: application bundles, then the executable names of
// each system in PATH, the home folder and the shared program folders.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace lumavrik::engines {

struct DetectedEngine {
  std::string system;
  std::string path;
  std::string name;

  bool operator==(const DetectedEngine&) const = default;
};

// {"system", "path", "name"}.
void to_json(nlohmann::ordered_json& json, const DetectedEngine& engine);

// Where detection looks; tests point every part of it at their own folders.
struct DetectionPlaces {
  platform::Environment environment;                                      // HOME and PATH are read from it
  std::vector<std::filesystem::path> bundle_folders = {"/Applications"};  // then $HOME/Applications
  std::vector<std::filesystem::path> shared_folders = {"/usr/games", "/opt"};
};

// The places for `environment` (HOME and PATH read from it): the system's folders, or when
// LUMAVRIK_DETECTION_ROOT names an absolute folder, the same folders below it. A test of the whole
// program points it at a folder of its own so that emulators installed on the machine stay unseen.
DetectionPlaces detection_places(platform::Environment environment);

// detection_places of this process's environment.
DetectionPlaces default_detection_places();

// At most one emulator per system, in system-table order; stores nothing and never fails.
std::vector<DetectedEngine> detect_engines(const DetectionPlaces& places);

}  // namespace lumavrik::engines
