// The system clock, clamped at 1970, and the system's monotonic clock.
#include "common/clock.hpp"

#include <algorithm>

namespace lumavrik {
namespace {

class SystemClock final : public Clock {
 public:
  std::int64_t now_seconds() const override {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // duration_cast truncates the count, so 1.9 seconds past a whole second reads as that whole
    // second.
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
  }
};

class SystemSteadyClock final : public SteadyClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }

  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, TimePoint deadline,
                  const std::function<bool()>& ready) const override {
    // kNever gets an untimed wait, which returns only once ready() holds, so true is always the
    // answer there.
    if (deadline == kNever) {
      changed.wait(lock, ready);
      return true;
    }
    return changed.wait_until(lock, deadline, ready);
  }
};

}  // namespace

const Clock& system_clock() {
  // Built on the first call and shared by every later caller.
  static const SystemClock clock;
  return clock;
}

std::int64_t now_seconds() {
  return system_clock().now_seconds();
}

void SteadyClock::sleep_for(std::chrono::milliseconds length) const {
  std::mutex lock;
  std::condition_variable never_notified;
  // Nobody notifies this local condition variable and the predicate is always false, so the wait
  // ends only at the deadline; spurious wakeups just re-check it. Going through wait_until lets a
  // replacement clock end the pause by moving its own time.
  std::unique_lock guard(lock);
  (void)wait_until(guard, never_notified, now() + length, [] { return false; });
}

const SteadyClock& system_steady_clock() {
  static const SystemSteadyClock clock;
  return clock;
}

}  // namespace lumavrik
