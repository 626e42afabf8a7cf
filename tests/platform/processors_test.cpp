#include "platform/processors.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace lumavrik::platform {
namespace {

// A thread started under a narrower affinity (taskset, a cpuset) counts only the processors it may
// run on, not every one online: threads past those only take turns.
TEST(Processors, OnlyThoseTheThreadMayRunOnCount) {
  std::size_t whole = 0, narrowed = 0;
  int allowed_count = 0;
  bool set = false;
  // On a thread of its own, so that no other test runs narrowed.
  std::thread([&] {
    whole = usable_processors();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    allowed_count = CPU_COUNT(&allowed);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &one);
        break;
      }
    set = ::sched_setaffinity(0, sizeof one, &one) == 0;
    narrowed = usable_processors();
  }).join();
  ASSERT_TRUE(set);
  EXPECT_EQ(narrowed, 1u);
  EXPECT_EQ(whole, static_cast<std::size_t>(allowed_count));
}

}  // namespace
}  // namespace lumavrik::platform
