// The current time as whole seconds since 1970, behind an interface tests can replace.
#pragma once

#include <cstdint>

namespace lumavrik {

class Clock {
 public:
  virtual ~Clock() = default;
  // Whole seconds since 1970-01-01 00:00 UTC; a clock set before 1970 reads 0.
  virtual std::int64_t now_seconds() const = 0;
};

// The system clock.
const Clock& system_clock();
std::int64_t now_seconds();

}  // namespace lumavrik
