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

// Appends "SECONDS [LEVEL] MESSAGE\n", line feeds written as " | " and each invalid UTF-8 sequence as
// U+FFFD, so the log stays readable whatever a message quoted. Never fails its caller.
void app_log(std::string_view level, std::string_view message);

// What tail_lines makes of a file that is not valid UTF-8.
enum class InvalidUtf8 { ReadsAsEmpty, Replaced };

// The last `n` lines of a text file joined by "\n"; an unreadable file reads as empty.
std::string tail_lines(const std::filesystem::path& file, std::size_t n,
                       InvalidUtf8 invalid = InvalidUtf8::ReadsAsEmpty);

}  // namespace lumavrik::settings
