// Each pool is an io_context whose threads grow on demand and retire when idle; the main executor
// is the same pool held at exactly one thread, which makes it serial.
#include "common/task_runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace lumavrik {

namespace asio = boost::asio;

class TaskRuntime::Pool {
 public:
  Pool(std::size_t min_threads, std::size_t max_threads, std::chrono::milliseconds idle_timeout,
       const std::function<void(std::string_view)>& on_uncaught)
      : min_threads_(min_threads),
        max_threads_(max_threads),
        idle_timeout_(idle_timeout),
        on_uncaught_(on_uncaught),
        guard_(asio::make_work_guard(context_)) {
    std::lock_guard lock(lock_);
    while (threads_.size() < min_threads_) start_thread();
  }

  ~Pool() {
    begin_stop();
    finish_stop();
  }

  void post(Job job) {
    {
      std::lock_guard lock(lock_);
      if (!stopping_) {
        // pending_ counts queued and running jobs; keeping threads_ >= pending_ gives every job
        // a thread of its own while under the limit.
        ++pending_;
        join_retired();
        if (pending_ > threads_.size() && threads_.size() < max_threads_) start_thread();
        asio::post(context_, [this, job = std::move(job)]() mutable { run(std::move(job)); });
        return;
      }
    }
    // Dropped outside the lock: whatever the job owns may answer someone while it is destroyed.
    job = nullptr;
  }

  void begin_stop() {
    std::lock_guard lock(lock_);
    stopping_ = true;
  }

  // Queued jobs see stopping_ and are dropped unrun; running ones finish. Then every thread ends.
  // False when running jobs were still there at the deadline: nothing was stopped then.
  bool finish_stop(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    std::map<std::thread::id, std::thread> threads;
    std::vector<std::thread> retired;
    {
      std::unique_lock lock(lock_);
      auto drained = [this] { return pending_ == 0; };
      if (!deadline)
        drained_.wait(lock, drained);
      else if (!drained_.wait_until(lock, *deadline, drained))
        return false;
      guard_.reset();
      context_.stop();
      threads.swap(threads_);
      retired.swap(retired_);
    }
    for (auto& [id, thread] : threads) thread.join();
    for (auto& thread : retired) thread.join();
    return true;
  }

  bool running_in_this_thread() { return context_.get_executor().running_in_this_thread(); }

 private:
  void start_thread() {
    std::thread thread([this] { work(); });
    auto id = thread.get_id();
    threads_.emplace(id, std::move(thread));
  }

  void join_retired() {
    // A retired thread has left the lock for good, so joining it here is quick.
    for (auto& thread : retired_) thread.join();
    retired_.clear();
  }

  void work() {
    for (;;) {
      if (context_.run_one_for(idle_timeout_) != 0) continue;
      std::lock_guard lock(lock_);
      if (context_.stopped()) return;
      if (threads_.size() > min_threads_ && pending_ < threads_.size()) {
        auto self = threads_.extract(std::this_thread::get_id());
        retired_.push_back(std::move(self.mapped()));
        return;
      }
    }
  }

  void run(Job job) {
    bool dropped;
    {
      std::lock_guard lock(lock_);
      dropped = stopping_;
    }
    if (!dropped) {
      try {
        job();
      } catch (const std::exception& error) {
        report(error.what());
      } catch (...) {
        report("unknown exception");
      }
    }
    job = nullptr;
    std::lock_guard lock(lock_);
    if (--pending_ == 0) drained_.notify_all();
  }

  void report(std::string_view what) {
    if (!on_uncaught_) return;
    try {
      on_uncaught_(what);
    } catch (...) {
    }
  }

  const std::size_t min_threads_;
  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  const std::function<void(std::string_view)>& on_uncaught_;
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::mutex lock_;
  std::condition_variable drained_;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread> retired_;
  std::size_t pending_ = 0;
  bool stopping_ = false;
};

TaskRuntime::TaskRuntime(TaskRuntimeOptions options)
    : on_uncaught_(std::move(options.on_uncaught)),
      main_(std::make_unique<Pool>(1, 1, options.idle_timeout, on_uncaught_)),
      tasks_(std::make_unique<Pool>(0, options.max_task_threads, options.idle_timeout, on_uncaught_)),
      blocking_(std::make_unique<Pool>(0, options.max_blocking_threads, options.idle_timeout, on_uncaught_)) {
}

TaskRuntime::~TaskRuntime() {
  shutdown();
}

void TaskRuntime::post_main(Job job) {
  main_->post(std::move(job));
}
void TaskRuntime::spawn(Job job) {
  tasks_->post(std::move(job));
}
void TaskRuntime::spawn_blocking(Job job) {
  blocking_->post(std::move(job));
}

bool TaskRuntime::on_main_thread() const {
  return main_->running_in_this_thread();
}

void TaskRuntime::shutdown() {
  // All three refuse work first, so a job waiting on another pool is released by a drop, not
  // left waiting on a pool that already stopped.
  main_->begin_stop();
  tasks_->begin_stop();
  blocking_->begin_stop();
  main_->finish_stop();
  tasks_->finish_stop();
  blocking_->finish_stop();
}

bool TaskRuntime::shutdown_until(std::chrono::steady_clock::time_point deadline) {
  main_->begin_stop();
  tasks_->begin_stop();
  blocking_->begin_stop();
  // Each pool is tried even when an earlier one is late, so the quick ones are torn down.
  bool main_done = main_->finish_stop(deadline);
  bool tasks_done = tasks_->finish_stop(deadline);
  bool blocking_done = blocking_->finish_stop(deadline);
  return main_done && tasks_done && blocking_done;
}

}  // namespace lumavrik
