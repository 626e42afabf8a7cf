/*
 * Tests the shell's display summary. display_info takes a reader that returns a screen snapshot
 * (named outputs, rows of refresh rate and size, and a scale factor), gives each output a rate and
 * renders the result through display_info_json. The tests feed hand-made snapshots through
 * answer_for. They also check the whole-hertz rounding in usable_controllers, the mode-line and
 * Xft DPI helpers in platform, and the error text when no X display is named.
 */
#include "shell/display_info.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/scoped_env.hpp"

namespace lumavrik::shell {
namespace {

using platform::ScreenMode;
using platform::ScreenOutput;
using platform::ScreenSnapshot;

// Wraps a fixed snapshot in a reader lambda so display_info runs with no real screen. Returns the
// dumped JSON, or records a failure and returns an empty string when display_info gave an error.
std::string answer_for(ScreenSnapshot snapshot) {
  auto info = display_info([&] { return Result<ScreenSnapshot>(snapshot); });
  EXPECT_TRUE(info.has_value());
  return info ? display_info_json(*info).dump() : "";
}

// Each case pairs outputs and mode rows with the exact JSON expected, so key order and number
// formatting (1.0, 144.0, null) are part of the contract.
TEST(DisplayInfo, MatchingBySizeThenByPosition) {
  struct Case {
    const char* name;
    std::vector<ScreenOutput> outputs;
    std::vector<ScreenMode> modes;
    const char* answer;
  };
  // A row of the monitor's own size wins over the row at its index. Failing that, the row at the
  // same index serves it. One row may serve several monitors. Rates of 0, NaN or below zero are
  // dropped before indexing, so the 50 Hz row becomes row 0 and serves A. Empty names become
  // "Écran N" in output order, and with no rows both rates are null.
  for (const auto& c : std::initializer_list<Case>{
           {"size beats position",
            {{"DP-1", 2560, 1440}},
            {{60, 1920, 1080}, {144, 2560, 1440}},
            R"({"monitors":[{"name":"DP-1","width":2560,"height":1440,"scale_factor":1.0,"refresh_hz":144.0}],)"
            R"("max_refresh_hz":144.0})"},
           {"one row of another size serves the first monitor by position",
            {{"A", 1920, 1080}, {"B", 1280, 1024}},
            {{75, 800, 600}},
            R"({"monitors":[{"name":"A","width":1920,"height":1080,"scale_factor":1.0,"refresh_hz":75.0},)"
            R"({"name":"B","width":1280,"height":1024,"scale_factor":1.0,"refresh_hz":null}],"max_refresh_hz":75.0})"},
           {"one row serves two monitors of its size",
            {{"A", 1920, 1080}, {"B", 1920, 1080}},
            {{60, 1920, 1080}},
            R"({"monitors":[{"name":"A","width":1920,"height":1080,"scale_factor":1.0,"refresh_hz":60.0},)"
            R"({"name":"B","width":1920,"height":1080,"scale_factor":1.0,"refresh_hz":60.0}],"max_refresh_hz":60.0})"},
           {"rows without a rate take no part, not even by position",
            {{"A", 1024, 768}, {"B", 800, 600}},
            {{0, 1920, 1080}, {std::nan(""), 1920, 1080}, {-5, 1920, 1080}, {50, 640, 480}},
            R"({"monitors":[{"name":"A","width":1024,"height":768,"scale_factor":1.0,"refresh_hz":50.0},)"
            R"({"name":"B","width":800,"height":600,"scale_factor":1.0,"refresh_hz":null}],"max_refresh_hz":50.0})"},
           {"nameless monitors are numbered from 1; no rate at all gives null",
            {{"", 1024, 768}, {"", 800, 600}},
            {},
            R"({"monitors":[{"name":"Écran 1","width":1024,"height":768,"scale_factor":1.0,"refresh_hz":null},)"
            R"({"name":"Écran 2","width":800,"height":600,"scale_factor":1.0,"refresh_hz":null}],"max_refresh_hz":null})"},
       }) {
    EXPECT_EQ(answer_for({.outputs = c.outputs, .modes = c.modes}), c.answer) << c.name;
  }
}

TEST(DisplayInfo, ScaleAndErrorsComeFromTheScreenReader) {
  // The scale factor passes through unchanged, and 59.94 is reported as 60.0 both per monitor and
  // as the maximum.
  EXPECT_EQ(answer_for({.outputs = {{"HDMI-1", 3840, 2160}}, .modes = {{59.94, 3840, 2160}}, .scale_factor = 2.0}),
            R"({"monitors":[{"name":"HDMI-1","width":3840,"height":2160,"scale_factor":2.0,"refresh_hz":60.0}],)"
            R"("max_refresh_hz":60.0})");
  // A failing reader's message comes back as display_info's error, word for word.
  auto failed = display_info([] { return Result<ScreenSnapshot>(fail("Écran :5 injoignable")); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Écran :5 injoignable");
}

// Each measured rate is rounded to the nearest whole hertz: 59.9597 and 59.94 both give 60, and
// 119.5 gives 120. 0.4 leaves no row at all, like the non-positive rates above.
TEST(DisplayInfo, RatesAreWholeHertzAsTheDisplayPageShowsThem) {
  struct Case {
    double measured;
    std::optional<double> answered;
  };
  for (const auto& c : std::initializer_list<Case>{
           {59.9597, 60}, {59.94, 60}, {143.856, 144}, {74.97, 75}, {119.5, 120}, {50.0, 50}, {0.4, std::nullopt}}) {
    auto rows = usable_controllers({{c.measured, 1920, 1080}});
    std::optional<double> answered = rows.empty() ? std::nullopt : std::optional(rows.front().refresh_hz);
    EXPECT_EQ(answered, c.answered) << c.measured;
  }
}

// refresh_rate is dot_clock / (h_total * v_total): 148500000 / (2200 * 1125 = 2475000) = 60.
// Interlacing doubles it to 120, double scan halves it to 30, and a zero clock or zero total gives
// 0 instead of dividing by zero.
TEST(DisplayInfo, ModeLinesGiveRefreshRates) {
  struct Case {
    platform::ModeLine mode;
    double hz;
  };
  for (const auto& c : std::initializer_list<Case>{
           {{.dot_clock = 148'500'000, .h_total = 2200, .v_total = 1125}, 60.0},
           {{.dot_clock = 148'500'000, .h_total = 2200, .v_total = 1125, .interlaced = true}, 120.0},
           {{.dot_clock = 148'500'000, .h_total = 2200, .v_total = 1125, .double_scan = true}, 30.0},
           {{.dot_clock = 0, .h_total = 2200, .v_total = 1125}, 0.0},
           {{.dot_clock = 148'500'000, .h_total = 0, .v_total = 1125}, 0.0},
       }) {
    EXPECT_NEAR(platform::refresh_rate(c.mode), c.hz, 1e-9);
  }
  // The scale is the Xft DPI over 96: 192 gives 2.0 and 144 gives 1.5, with surrounding whitespace
  // accepted. A missing, empty, non-numeric, negative, zero or suffixed value falls back to 1.0.
  EXPECT_EQ(platform::scale_from_xft_dpi(std::nullopt), 1.0);
  EXPECT_EQ(platform::scale_from_xft_dpi("192"), 2.0);
  EXPECT_EQ(platform::scale_from_xft_dpi(" 144\n"), 1.5);
  for (const char* bad : {"", "abc", "-96", "0", "96dpi"}) EXPECT_EQ(platform::scale_from_xft_dpi(bad), 1.0) << bad;
}

// With DISPLAY unset, the default reader fails, and WAYLAND_DISPLAY alone decides which
// explanation comes back.
TEST(DisplayInfo, WithoutADisplayTheCommandSaysWhy) {
  struct Case {
    std::optional<std::string> wayland;
    const char* error;
  };
  for (const auto& c : std::initializer_list<Case>{
           {std::nullopt, "Aucun écran : la variable DISPLAY n'est pas définie"},
           {"wayland-0",
            "Écrans illisibles : Lumavrik les lit par X11 (XRandR), absent de cette session Wayland (XWayland ne "
            "tourne pas, DISPLAY n'est pas défini)"},
       }) {
    testing::ScopedEnv no_display("DISPLAY", std::nullopt);
    testing::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    auto info = display_info();
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error(), c.error);
  }
}

}  // namespace
}  // namespace lumavrik::shell
