// The current time as whole seconds since 1970, and a monotonic time to wait on, each behind an
// interface tests can replace.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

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

// Monotonic time, and waiting for it: code that waits out a quiet period or pauses between tries
// takes both from here, so that a test moves time on instead of sleeping.
class SteadyClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // A deadline never reached: a wait without a time limit.
  static constexpr TimePoint kNever = TimePoint::max();

  virtual ~SteadyClock() = default;
  virtual TimePoint now() const = 0;
  // Waits on `changed`, `lock` held on entry and on return, until `ready()` holds or this clock
  // reaches `deadline`; answers ready(). Whoever makes ready() true does so under the lock and then
  // notifies `changed`.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                          TimePoint deadline, const std::function<bool()>& ready) const = 0;
  // Pauses the calling thread for `length` of this clock's time.
  void sleep_for(std::chrono::milliseconds length) const;
};

// std::chrono::steady_clock, waited on with the condition variable's own timed wait.
const SteadyClock& system_steady_clock();

}  // namespace lumavrik
