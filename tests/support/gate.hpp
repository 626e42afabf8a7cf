// Synchronisation for concurrency tests: every wait has a generous limit, so a broken component
// fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace lumavrik::testing {

inline constexpr std::chrono::seconds kPatience{20};

// Closed until opened once; wait() answers whether it opened in time.
class Gate {
 public:
  void open() {
    std::lock_guard lock(lock_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, kPatience, [this] { return open_; });
  }
  bool is_open() {
    std::lock_guard lock(lock_);
    return open_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
};

// `count` parties meet; arrive_and_wait() answers whether all of them arrived in time, which
// only happens when they run at the same time.
class Rendezvous {
 public:
  explicit Rendezvous(std::size_t count) : missing_(count) {}
  bool arrive_and_wait() {
    std::unique_lock lock(lock_);
    if (missing_ > 0 && --missing_ == 0) changed_.notify_all();
    return changed_.wait_for(lock, kPatience, [this] { return missing_ == 0; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::size_t missing_;
};

}  // namespace lumavrik::testing
