// The screens in use, read from the X server's RandR extension on a connection of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace lumavrik::platform {

// One output that shows a picture: its name and its size in physical pixels.
struct ScreenOutput {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The current mode of one active CRTC: its size and refresh rate.
struct ScreenMode {
  double refresh_hz = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ScreenSnapshot {
  std::vector<ScreenOutput> outputs;  // in the server's order
  std::vector<ScreenMode> modes;      // one per active CRTC, in the server's order
  double scale_factor = 1.0;          // Xft.dpi / 96 when the desktop sets it
};

// A RandR mode line as the server describes it.
struct ModeLine {
  std::uint64_t dot_clock = 0;  // Hz
  std::uint32_t h_total = 0;
  std::uint32_t v_total = 0;
  bool interlaced = false;
  bool double_scan = false;
};

// Refresh rate of a mode line in Hz: dot clock over total pixels per frame (an interlaced mode
// shows two fields per frame, a double-scanned one each line twice); 0 when it cannot be told.
double refresh_rate(const ModeLine& mode);

// The scale factor an "Xft.dpi" resource value gives (1.0 when absent, malformed or not positive).
double scale_from_xft_dpi(std::optional<std::string> value);

// Lets threads other than the window's open displays of their own; call before any other X11 use.
void enable_x11_threads();

// Reads the screens of $DISPLAY. An error when no X server can be reached, which says so outright in
// a Wayland session without XWayland.
Result<ScreenSnapshot> read_screens();

}  // namespace lumavrik::platform
