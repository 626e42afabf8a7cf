/*
 * Checks that sdl_env_hints gives the fixed SDL hint list unless tweaks are disabled, then the
 * mapping variables with surrounding whitespace (Unicode spaces included) trimmed and
 * whitespace-only values dropped.
 */
#include "engines/controller_environment.hpp"

#include <gtest/gtest.h>

namespace lumavrik::engines {
namespace {

// The hints every non-disabled case expects first, compared in this exact order.
const EnvironmentPairs kHints = {
    {"SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1"},
    {"SDL_GAMECONTROLLER_ALLOW_STEAM_VIRTUAL_GAMEPAD", "1"},
    {"SDL_JOYSTICK_HIDAPI", "1"},
    {"SDL_JOYSTICK_HIDAPI_PS4", "1"},
    {"SDL_JOYSTICK_HIDAPI_PS4_RUMBLE", "1"},
    {"SDL_JOYSTICK_HIDAPI_PS5", "1"},
    {"SDL_JOYSTICK_HIDAPI_PS5_RUMBLE", "1"},
    {"SDL_JOYSTICK_HIDAPI_SWITCH", "1"},
    {"SDL_JOYSTICK_HIDAPI_XBOX", "1"},
    {"SDL_JOYSTICK_HIDAPI_STEAM", "1"},
};

TEST(SdlEnvHints, HintsUnlessDisabledThenTrimmedMappings) {
  // Case two holds only whitespace (U+3000, tab, newline), so it adds no pairs; case three trims a
  // leading newline and a trailing U+00A0 but keeps the inner newline.
  struct Case {
    bool disabled;
    std::optional<std::string> mappings;
    std::optional<std::string> mappings_file;
    EnvironmentPairs after_hints;
  } cases[] = {
      {false, std::nullopt, std::nullopt, {}},
      {false, " \u3000", "\t\n", {}},
      {false,
       "\n 03000000,Pad,a:b0\n05000000,Other,a:b1 \u00A0",
       " /home/u/map.txt ",
       {{"SDL_GAMECONTROLLERCONFIG", "03000000,Pad,a:b0\n05000000,Other,a:b1"},
        {"SDL_GAMECONTROLLERCONFIG_FILE", "/home/u/map.txt"}}},
      {true, "03000000,Pad,a:b0", std::nullopt, {{"SDL_GAMECONTROLLERCONFIG", "03000000,Pad,a:b0"}}},
      {true, std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    settings::Settings s;
    s.disable_sdl_tweaks = c.disabled;
    s.sdl_mappings = c.mappings;
    s.sdl_mappings_file = c.mappings_file;
    // Disabling drops only the hints: case four still expects its mappings.
    EnvironmentPairs expected = c.disabled ? EnvironmentPairs{} : kHints;
    expected.insert(expected.end(), c.after_hints.begin(), c.after_hints.end());
    // The disabled flag and the mappings ("-" when unset) name the failing case.
    EXPECT_EQ(sdl_env_hints(s), expected) << c.disabled << " " << c.mappings.value_or("-");
  }
}

}  // namespace
}  // namespace lumavrik::engines
