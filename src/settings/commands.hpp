// Bodies of the settings subsystem's commands that touch the log, the data folder and the browser.
// The dispatcher decodes the arguments and calls these.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace lumavrik::settings {

// Hands a folder or an address to the desktop (xdg-open); injected so tests never start a browser.
using Opener = std::function<Status(const std::string& target)>;

// platform::open_with_desktop: xdg-open by argv, not waited for.
const Opener& desktop_opener();

inline constexpr std::uint64_t kDefaultLogLines = 300;

// The last `lines` (300 when absent) lines of lumavrik.log; the empty text when there is none.
std::string get_log(std::optional<std::uint64_t> lines);

// Deletes lumavrik.log (never lumavrik.log.1); the system's error text when that fails.
Status clear_log();

// Logs the first 2000 code points of the page's message at level "UI-ERROR".
void log_client_error(std::string_view message);

// Opens the data folder in the desktop's file manager.
Status open_data_dir(const Opener& opener = desktop_opener());

// Opens an allowed https address (is_allowed_url) in the default browser, else "Adresse non autorisée".
Status open_url(std::string_view url, const Opener& opener = desktop_opener());

}  // namespace lumavrik::settings
