// Errors are values: a Result carries either the value or the message the user sees.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace lumavrik {

// std::expected with the error as the user's text, marked so that an ignored error does not
// compile silently: a place that drops one on purpose says why and casts it to void.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
  using Base = std::expected<T, std::string>;

 public:
  using Base::Base;
  using Base::operator=;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};

// A Result with nothing to carry on success.
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected(std::move(message));
}

// The outcome of `result` without its value.
template <typename T>
Status to_status(const Result<T>& result) {
  if (!result) return fail(result.error());
  return {};
}

// Returns the error of `expr` from the enclosing function when it failed.
#define LUMAVRIK_TRY(expr)                                       \
  do {                                                           \
    if (auto lumavrik_try_ = (expr); !lumavrik_try_)             \
      return ::lumavrik::fail(std::move(lumavrik_try_).error()); \
  } while (false)

// The operating system's text for errno value `err`: "strerror (os error N)".
std::string os_error_text(int err);

}  // namespace lumavrik
