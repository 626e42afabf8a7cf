// SDL hints for background input and the HIDAPI drivers, and the user's controller mappings.
#include "engines/controller_environment.hpp"

#include <array>
#include <string_view>

#include "common/unicode.hpp"

namespace lumavrik::engines {
namespace {

// Each of these names is set to "1".
constexpr std::array<std::string_view, 10> kSdlHints = {
    "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS",
    "SDL_GAMECONTROLLER_ALLOW_STEAM_VIRTUAL_GAMEPAD",
    "SDL_JOYSTICK_HIDAPI",
    "SDL_JOYSTICK_HIDAPI_PS4",
    "SDL_JOYSTICK_HIDAPI_PS4_RUMBLE",
    "SDL_JOYSTICK_HIDAPI_PS5",
    "SDL_JOYSTICK_HIDAPI_PS5_RUMBLE",
    "SDL_JOYSTICK_HIDAPI_SWITCH",
    "SDL_JOYSTICK_HIDAPI_XBOX",
    "SDL_JOYSTICK_HIDAPI_STEAM",
};

}  // namespace

EnvironmentPairs sdl_env_hints(const settings::Settings& settings) {
  EnvironmentPairs pairs;
  // disable_sdl_tweaks drops only the hints; the mappings below still apply.
  if (!settings.disable_sdl_tweaks) {
    for (auto name : kSdlHints) pairs.emplace_back(name, "1");
  }
  // Unset or blank values add nothing, and the others are trimmed: "  a,b  " becomes "a,b".
  auto add_trimmed = [&pairs](const char* name, const std::optional<std::string>& value) {
    if (!value) return;
    auto trimmed = unicode::trim(*value);
    if (!trimmed.empty()) pairs.emplace_back(name, std::string(trimmed));
  };
  add_trimmed("SDL_GAMECONTROLLERCONFIG", settings.sdl_mappings);
  // The mappings come before their file, and both come after the hints.
  add_trimmed("SDL_GAMECONTROLLERCONFIG_FILE", settings.sdl_mappings_file);
  return pairs;
}

}  // namespace lumavrik::engines
