// Errors are values: a Result carries either the value or the message the user sees.
#pragma once

#include <expected>
#include <string>

namespace lumavrik {

template <typename T>
using Result = std::expected<T, std::string>;

// A Result with nothing to carry on success.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// The operating system's text for errno value `err`: "strerror (os error N)".
std::string os_error_text(int err);

}  // namespace lumavrik
