// The system clock, clamped at 1970.
#include "common/clock.hpp"

#include <algorithm>
#include <chrono>

namespace lumavrik {
namespace {

class SystemClock final : public Clock {
 public:
  std::int64_t now_seconds() const override {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
  }
};

}  // namespace

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

std::int64_t now_seconds() { return system_clock().now_seconds(); }

}  // namespace lumavrik
