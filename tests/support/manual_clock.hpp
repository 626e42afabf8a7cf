// Steady clocks for tests, so that code which waits out a period or pauses between tries is tested
// without the wall clock. A ManualClock moves only when the test moves it and shows the test who waits
// on it, until when; a JumpingClock ends every wait at once, moved on to the wait's end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "common/clock.hpp"
#include "support/gate.hpp"

namespace lumavrik::testing {

class ManualClock final : public SteadyClock {
 public:
  TimePoint now() const override { return TimePoint(TimePoint::duration(now_.load())); }

  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, TimePoint deadline,
                  const std::function<bool()>& ready) const override {
    Waiter me{lock.mutex(), &changed, deadline, now()};
    // The clock's lock is never taken with the caller's held: advance() takes them the other way.
    lock.unlock();
    {
      std::lock_guard guard(state_);
      me.seen = now();
      waiters_.push_back(&me);
    }
    settled_.notify_all();
    lock.lock();
    bool answer = false;
    for (;;) {
      if (ready()) {
        answer = true;
        break;
      }
      const TimePoint at = now();
      if (at >= deadline) break;
      if (at != me.seen) {
        // Tells advance() that this wait saw the new time and goes on.
        lock.unlock();
        {
          std::lock_guard guard(state_);
          me.seen = at;
        }
        settled_.notify_all();
        lock.lock();
        continue;
      }
      changed.wait(lock);
    }
    lock.unlock();
    {
      std::lock_guard guard(state_);
      std::erase(waiters_, &me);
    }
    settled_.notify_all();
    lock.lock();
    return answer;
  }

  // Moves time on by `step`; returns once every wait has seen it: those it ends have ended (the code
  // after them may still be running), the others wait on.
  void advance(std::chrono::nanoseconds step) {
    std::unique_lock guard(state_);
    now_ += step.count();
    const TimePoint at = now();
    for (const Waiter* waiter : waiters_) {
      std::lock_guard theirs(*waiter->mutex);
      waiter->changed->notify_all();
    }
    const bool settled = settled_.wait_for(guard, kPatience, [&] {
      return std::ranges::all_of(waiters_, [&](const Waiter* w) { return w->seen >= at; });
    });
    EXPECT_TRUE(settled) << "a wait on the clock did not see it move";
  }

  // Waits until a thread waits on this clock until `deadline` (kNever: without a limit), having seen
  // the current time: the code under test has got that far. False when none does in time.
  bool wait_for_waiter(TimePoint deadline) const {
    std::unique_lock guard(state_);
    return settled_.wait_for(guard, kPatience, [&] {
      return std::ranges::any_of(
          waiters_, [&](const Waiter* w) { return w->deadline == deadline && w->seen == now(); });
    });
  }

  // Waits until a thread waits on this clock, having seen the current time, and answers until when;
  // nullopt when none does in time.
  std::optional<TimePoint> next_deadline() const {
    std::unique_lock guard(state_);
    const Waiter* found = nullptr;
    settled_.wait_for(guard, kPatience, [&] {
      auto it = std::ranges::find_if(waiters_, [&](const Waiter* w) { return w->seen == now(); });
      found = it == waiters_.end() ? nullptr : *it;
      return found != nullptr;
    });
    if (!found) return std::nullopt;
    return found->deadline;
  }

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* changed;
    TimePoint deadline;
    TimePoint seen;  // the last time this wait looked at, under state_
  };

  std::atomic<TimePoint::rep> now_ = 0;
  mutable std::mutex state_;
  mutable std::condition_variable settled_;
  mutable std::vector<Waiter*> waiters_;
};

// For code that waits on the test's own thread: every wait ends at once, the clock moved on to its
// deadline, after telling `on_wait` how long it would have lasted. A wait without a limit would
// never end: it fails the test.
class JumpingClock final : public SteadyClock {
 public:
  std::function<void(std::chrono::nanoseconds)> on_wait;

  TimePoint now() const override { return now_; }

  bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, TimePoint deadline,
                  const std::function<bool()>& ready) const override {
    if (ready()) return true;
    if (deadline == kNever) {
      ADD_FAILURE() << "a wait without a time limit on a jumping clock";
      return false;
    }
    if (on_wait) on_wait(deadline - now_);
    now_ = std::max(now_, deadline);
    return ready();
  }

 private:
  mutable TimePoint now_{};
};

}  // namespace lumavrik::testing
