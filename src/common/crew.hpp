// Threads kept for the phases of one job, each phase run on all of them side by side.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace lumavrik {

// Kept rather than made afresh for each phase: new threads map and unmap their stacks each time, and
// those calls wait on each other and on the workers' page faults for the process's memory map.
class Crew {
 public:
  explicit Crew(std::size_t size) : failures_(std::max<std::size_t>(size, 1)) {
    threads_.reserve(failures_.size() - 1);
    try {
      for (std::size_t i = 1; i < failures_.size(); ++i) threads_.emplace_back([this, i] { serve(i); });
    } catch (...) {
      stop();
      throw;
    }
  }
  ~Crew() { stop(); }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  std::size_t size() const { return failures_.size(); }

  // Runs work(0) .. work(size() - 1) side by side, the first on this thread. Once all have ended,
  // the failure of the first that threw is thrown again here: thrown on a thread of its own, it
  // would end the program.
  void run(const std::function<void(std::size_t)>& work) {
    {
      std::lock_guard hold(lock_);
      work_ = &work;
      busy_ = threads_.size();
      ++phase_;
    }
    wake_.notify_all();
    attempt(0);
    {
      std::unique_lock hold(lock_);
      done_.wait(hold, [&] { return busy_ == 0; });
      work_ = nullptr;
    }
    std::exception_ptr first;
    for (auto& failure : failures_)
      if (failure && !first)
        first = std::exchange(failure, nullptr);
      else
        failure = nullptr;
    if (first) std::rethrow_exception(first);
  }

 private:
  void attempt(std::size_t i) {
    try {
      (*work_)(i);
    } catch (...) {
      failures_[i] = std::current_exception();
    }
  }

  void serve(std::size_t i) {
    std::uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock hold(lock_);
        wake_.wait(hold, [&] { return stopping_ || phase_ != seen; });
        if (stopping_) return;
        seen = phase_;
      }
      attempt(i);
      std::lock_guard hold(lock_);
      if (--busy_ == 0) done_.notify_one();
    }
  }

  void stop() {
    {
      std::lock_guard hold(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    threads_.clear();  // joins them
  }

  std::vector<std::exception_ptr> failures_;
  std::mutex lock_;
  std::condition_variable wake_, done_;
  const std::function<void(std::size_t)>* work_ = nullptr;
  std::uint64_t phase_ = 0;
  std::size_t busy_ = 0;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace lumavrik
