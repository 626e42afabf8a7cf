// Errors are values: a Result carries either the value or the message the user sees, and beside
// the message the kind of failure that callers decide on.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace lumavrik {

// The failures some caller treats apart from the rest. A decision reads the kind, never the text,
// which stays free to change words.
enum class ErrorKind {
  Other,
  Busy,         // the library database is locked by another connection: worth waiting out
  Unreachable,  // a service not reached, or no answer in time (name, connection, time-out)
  ServerError,  // a service answered with a status from 500 to 599
  TooLarge,     // an answer over the size its request allows
  Missing,      // the file asked for does not exist
};

// The user's text, with its kind. It is the text itself, so that every place that shows, joins or
// compares messages keeps doing so unchanged.
class Error : public std::string {
 public:
  Error() = default;
  Error(std::string text) : std::string(std::move(text)) {}
  Error(const char* text) : std::string(text) {}
  Error(ErrorKind kind, std::string text) : std::string(std::move(text)), kind_(kind) {}

  ErrorKind kind() const { return kind_; }
  bool is(ErrorKind kind) const { return kind_ == kind; }

 private:
  ErrorKind kind_ = ErrorKind::Other;
};

// std::expected with the error as the user's text, marked so that an ignored error does not
// compile silently: a place that drops one on purpose says why and casts it to void.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  using Base::operator=;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};

// A Result with nothing to carry on success.
using Status = Result<void>;

// An error keeps its kind when it is passed on.
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error(kind, std::move(message)));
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
// That text as an error: Missing for ENOENT.
Error os_error(int err);

}  // namespace lumavrik
