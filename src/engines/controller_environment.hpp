// The environment that makes emulators built on SDL see game controllers the way the user asked.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "settings/settings.hpp"

namespace lumavrik::engines {

using EnvironmentPairs = std::vector<std::pair<std::string, std::string>>;

// The SDL hints (unless disable_sdl_tweaks), then the controller mappings and their file when set.
EnvironmentPairs sdl_env_hints(const settings::Settings& settings);

}  // namespace lumavrik::engines
