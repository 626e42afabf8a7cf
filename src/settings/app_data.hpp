// The application data folder and the application log that every subsystem writes to.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace lumavrik::settings {

inline constexpr std::string_view kAppIdentifier = "com.caldrenvoss.lumavrik";

// The data folder (created with mode 0700 when missing), or the resolver's or the system's error.
Result<std::filesystem::path> app_data_dir();

// lumavrik.log inside the data folder; nothing when the folder cannot be had.
std::optional<std::filesystem::path> log_file_path();

// Appends "SECONDS [LEVEL] MESSAGE\n", line feeds written as " | ". Never fails its caller.
void app_log(std::string_view level, std::string_view message);

// The last `n` lines of a text file joined by "\n"; unreadable or non-UTF-8 files read as empty.
std::string tail_lines(const std::filesystem::path& file, std::size_t n);

}  // namespace lumavrik::settings
