// The async runtime: a serial main executor, a task pool and a separate blocking pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

namespace lumavrik {

// One unit of work; move-only so it can own a promise or a reply channel.
using Job = std::move_only_function<void()>;

struct TaskRuntimeOptions {
  // Both pools grow a thread whenever every thread is busy, up to these limits, so a long download
  // never waits behind another one; past the limit jobs queue.
  std::size_t max_task_threads = 256;
  std::size_t max_blocking_threads = 512;
  // A pool thread idle this long ends (the main executor's thread never does).
  std::chrono::milliseconds idle_timeout{10'000};
  // Told about an exception that escaped a posted job; the thread carries on. Null: ignored.
  std::function<void(std::string_view what)> on_uncaught;
};

class TaskRuntime {
 public:
  explicit TaskRuntime(TaskRuntimeOptions options = {});
  ~TaskRuntime();  // shuts down
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Runs `job` on the main executor: one job at a time, in the order posted.
  void post_main(Job job);
  // Runs `job` as a task on the task pool, alongside every other task.
  void spawn(Job job);
  // Runs `job` on the blocking pool (walks, archives, child processes, credential store).
  void spawn_blocking(Job job);

  // Runs `fn` on the blocking pool; the future carries its value or its exception. A job dropped
  // by shutdown leaves the future with std::future_errc::broken_promise, so a waiting task ends.
  template <typename F>
  auto run_blocking(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>&>> {
    return submit(&TaskRuntime::spawn_blocking, std::forward<F>(fn));
  }
  // Runs `fn` on the main executor, as run_blocking does on the blocking pool. A main-executor job
  // must not wait on this future: the executor is serial.
  template <typename F>
  auto run_on_main(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>&>> {
    return submit(&TaskRuntime::post_main, std::forward<F>(fn));
  }

  bool on_main_thread() const;

  // Refuses new jobs (they are dropped unrun), drops queued ones, waits for running ones and joins
  // every thread. Idempotent. Never call it from a job: it would wait for itself.
  void shutdown();
  // shutdown() that waits for running jobs only until `deadline`. False when some still run: their
  // threads are left as they are (destroying the runtime would wait for them), so a caller that
  // must end now ends the process.
  [[nodiscard]] bool shutdown_until(std::chrono::steady_clock::time_point deadline);

 private:
  template <typename F>
  auto submit(void (TaskRuntime::*post)(Job), F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>&>> {
    std::packaged_task<std::invoke_result_t<std::decay_t<F>&>()> task(std::forward<F>(fn));
    auto future = task.get_future();
    (this->*post)(Job(std::move(task)));
    return future;
  }

  class Pool;
  std::function<void(std::string_view)> on_uncaught_;  // the pools refer to it
  std::unique_ptr<Pool> main_;
  std::unique_ptr<Pool> tasks_;
  std::unique_ptr<Pool> blocking_;
};

}  // namespace lumavrik
