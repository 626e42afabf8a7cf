// The command display_info: the monitors in use with their size, scale and refresh rate.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/display.hpp"

namespace lumavrik::shell {

struct MonitorInfo {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1.0;
  std::optional<double> refresh_hz;
};

struct DisplayInfo {
  std::vector<MonitorInfo> monitors;
  std::optional<double> max_refresh_hz;
};

// A monitor as the window system lists it, before a rate is matched to it.
struct Monitor {
  std::string name;  // may be empty
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1.0;
};

// One current mode of the video hardware.
struct VideoController {
  double refresh_hz = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

nlohmann::ordered_json display_info_json(const DisplayInfo& info);

// The modes worth matching, their rates rounded to whole hertz: a rate that is not above 0 once
// rounded (or not a number) drops its row.
std::vector<VideoController> usable_controllers(const std::vector<platform::ScreenMode>& modes);

// For the monitor at position i: the first row of its exact size, else row i when there is one;
// a nameless monitor is "Écran " + (i + 1).
std::vector<MonitorInfo> match_monitors_to_controllers(const std::vector<Monitor>& monitors,
                                                       const std::vector<VideoController>& controllers);

// The largest rate of the list; nothing when no monitor has one.
std::optional<double> max_refresh_rate(const std::vector<MonitorInfo>& monitors);

using ScreenReader = std::function<Result<platform::ScreenSnapshot>()>;

// The command body: one read of the screens, matched as above.
Result<DisplayInfo> display_info(const ScreenReader& read = platform::read_screens);

}  // namespace lumavrik::shell
