// Monitors and modes matched by size, then by position.
#include "shell/display_info.hpp"

#include <cmath>

namespace lumavrik::shell {

// Builds the reply with keys in a fixed order; a missing rate is written as JSON null rather than
// left out, both per monitor and for the maximum.
nlohmann::ordered_json display_info_json(const DisplayInfo& info) {
  auto rate = [](const std::optional<double>& hz) {
    return hz ? nlohmann::ordered_json(*hz) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json monitors = nlohmann::ordered_json::array();
  for (const auto& monitor : info.monitors) {
    nlohmann::ordered_json row;
    row["name"] = monitor.name;
    row["width"] = monitor.width;
    row["height"] = monitor.height;
    row["scale_factor"] = monitor.scale_factor;
    row["refresh_hz"] = rate(monitor.refresh_hz);
    monitors.push_back(std::move(row));
  }
  nlohmann::ordered_json out;
  out["monitors"] = std::move(monitors);
  out["max_refresh_hz"] = rate(info.max_refresh_hz);
  return out;
}

// Rows keep the order of the modes, which match_monitors_to_controllers relies on for its fallback
// by position; a rate of 0.4 rounds to 0 and is dropped, and NaN or infinity become 0 and are
// dropped too.
std::vector<VideoController> usable_controllers(const std::vector<platform::ScreenMode>& modes) {
  std::vector<VideoController> rows;
  for (const auto& mode : modes) {
    // Whole hertz, as monitors are sold and as the display page shows them: 59.96 is 60.
    double hz = std::isfinite(mode.refresh_hz) ? std::round(mode.refresh_hz) : 0;
    if (hz > 0) rows.push_back({.refresh_hz = hz, .width = mode.width, .height = mode.height});
  }
  return rows;
}

std::vector<MonitorInfo> match_monitors_to_controllers(const std::vector<Monitor>& monitors,
                                                       const std::vector<VideoController>& controllers) {
  std::vector<MonitorInfo> out;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const auto& monitor = monitors[i];
    // The first exact width-and-height match wins, so two monitors of one size share a row; only
    // when no row has that size does position i decide, and a monitor past the last row gets no
    // rate.
    const VideoController* taken = nullptr;
    for (const auto& row : controllers)
      if (row.width == monitor.width && row.height == monitor.height) {
        taken = &row;
        break;
      }
    if (taken == nullptr && i < controllers.size()) taken = &controllers[i];
    // Numbering starts at 1: an unnamed third monitor becomes "Écran 3".
    out.push_back({.name = monitor.name.empty() ? "Écran " + std::to_string(i + 1) : monitor.name,
                   .width = monitor.width,
                   .height = monitor.height,
                   .scale_factor = monitor.scale_factor,
                   .refresh_hz = taken ? std::optional<double>(taken->refresh_hz) : std::nullopt});
  }
  return out;
}

std::optional<double> max_refresh_rate(const std::vector<MonitorInfo>& monitors) {
  std::optional<double> highest;
  for (const auto& monitor : monitors)
    if (monitor.refresh_hz && (!highest || *monitor.refresh_hz > *highest)) highest = monitor.refresh_hz;
  return highest;
}

// Every output gets the snapshot's single scale factor, and a failed read passes its error on
// unchanged; no outputs give no monitors and a null maximum.
Result<DisplayInfo> display_info(const ScreenReader& read) {
  auto snapshot = read();
  if (!snapshot) return fail(snapshot.error());
  std::vector<Monitor> monitors;
  for (const auto& output : snapshot->outputs)
    monitors.push_back(
        {.name = output.name, .width = output.width, .height = output.height, .scale_factor = snapshot->scale_factor});
  DisplayInfo info;
  info.monitors = match_monitors_to_controllers(monitors, usable_controllers(snapshot->modes));
  info.max_refresh_hz = max_refresh_rate(info.monitors);
  return info;
}

}  // namespace lumavrik::shell
