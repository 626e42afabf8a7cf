/*
 * Exercises the three job pools of TaskRuntime and its shutdown: a main executor, a task pool, and
 * a blocking pool that tasks can wait on. Gate and Rendezvous hold jobs inside so a test can
 * arrange overlap, or keep a job running while shutdown begins on another thread. Work that
 * shutdown refuses or drops shows up as std::future_error from the returned future. Most waits are
 * bounded by kPatience, so a hang fails instead of blocking the suite.
 */
#include "common/task_runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/gate.hpp"

namespace lumavrik {
namespace {

using testing::Gate;
using testing::kPatience;
using testing::Rendezvous;

// Waits until the runtime refuses new work, i.e. shutdown() has begun on another thread. `probe`
// posts an empty job to a pool that is free to run it.
void wait_until_refusing(const std::function<std::future<void>()>& post_probe) {
  // Before shutdown each probe runs and its get returns. Once posts are refused, get throws
  // future_error and the loop ends.
  for (;;) {
    auto probe = post_probe();
    try {
      probe.get();
    } catch (const std::future_error&) {
      return;
    }
    std::this_thread::yield();
  }
}

// Job 0 waits at a gate while the other 29 are queued behind it. A peak of one job inside, and the
// order 0 to 29, show the main executor runs jobs one at a time in posting order.
TEST(TaskRuntime, MainExecutorRunsJobsOneAtATimeInPostingOrder) {
  TaskRuntime runtime;
  Gate first_may_finish;
  std::mutex lock;
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::vector<std::future<void>> done;
  for (int i = 0; i < 30; ++i) {
    done.push_back(runtime.run_on_main([&, i] {
      int now = ++inside;
      int seen = most_inside.load();
      // This raises most_inside to now only if now is larger. On failure compare_exchange_weak
      // reloads seen, and the loop retries while now is still larger.
      while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
      }
      EXPECT_TRUE(runtime.on_main_thread());
      if (i == 0) {
        EXPECT_TRUE(first_may_finish.wait());
      }
      {
        std::lock_guard guard(lock);
        order.push_back(i);
      }
      --inside;
    }));
  }
  // The gate opens only after all 30 are posted, so every later job is already queued behind job
  // 0.
  first_may_finish.open();
  for (auto& f : done) ASSERT_EQ(f.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(most_inside.load(), 1);
  std::vector<int> expected(30);
  for (int i = 0; i < 30; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

// Each job reports whether arrive_and_wait succeeded. All 48 must be inside at once for it to
// succeed, so one job queued behind another would fail the test.
TEST(TaskRuntime, TasksAndBlockingJobsGrowThreadsSoNoneWaitsBehindAnother) {
  // Far more simultaneous jobs than a machine has cores: each must get its own thread.
  constexpr int kJobs = 48;
  TaskRuntime runtime;
  for (auto post : {&TaskRuntime::spawn, &TaskRuntime::spawn_blocking}) {
    Rendezvous all_inside(kJobs);
    std::vector<std::promise<bool>> met(kJobs);
    for (int i = 0; i < kJobs; ++i)
      (runtime.*post)([&all_inside, &met, i] { met[i].set_value(all_inside.arrive_and_wait()); });
    for (auto& m : met) EXPECT_TRUE(m.get_future().get());
  }
}

TEST(TaskRuntime, ThreadLimitQueuesJobsInsteadOfDroppingThem) {
  // With at most two task threads, all eight jobs must still finish while no more than two are
  // ever inside. The extra jobs wait in a queue rather than being dropped.
  TaskRuntime runtime({.max_task_threads = 2});
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::vector<std::promise<void>> done(8);
  for (auto& d : done) {
    runtime.spawn([&] {
      int now = ++inside;
      int seen = most_inside.load();
      while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::yield();
      --inside;
      d.set_value();
    });
  }
  for (auto& d : done) ASSERT_EQ(d.get_future().wait_for(kPatience), std::future_status::ready);
  EXPECT_LE(most_inside.load(), 2);
}

TEST(TaskRuntime, ATaskAwaitsItsBlockingJobAndGetsItsValueOrException) {
  TaskRuntime runtime;
  auto result = std::make_shared<std::promise<std::string>>();
  runtime.spawn([&runtime, result] {
    // get on a run_blocking future waits for the blocking pool and returns the value, or rethrows
    // the exception the job threw.
    auto value = runtime.run_blocking([] { return 41 + 1; }).get();
    auto failing = runtime.run_blocking([]() -> int { throw std::runtime_error("walk failed"); });
    try {
      failing.get();
      result->set_value(std::to_string(value));
    } catch (const std::runtime_error& error) {
      result->set_value(std::to_string(value) + " " + error.what());
    }
  });
  EXPECT_EQ(result->get_future().get(), "42 walk failed");
}

TEST(TaskRuntime, AnExceptionEscapingAJobIsReportedAndThePoolKeepsServing) {
  std::mutex lock;
  std::vector<std::string> reported;
  std::promise<void> both_reported;
  // on_uncaught gets what() for a std::exception and "unknown exception" for any other thrown
  // type, such as the int 7.
  TaskRuntime runtime({.on_uncaught = [&](std::string_view what) {
    std::lock_guard guard(lock);
    reported.emplace_back(what);
    if (reported.size() == 2) both_reported.set_value();
  }});
  runtime.spawn([] { throw std::runtime_error("boom"); });
  runtime.post_main([] { throw 7; });
  ASSERT_EQ(both_reported.get_future().wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(runtime.run_on_main([] { return 1; }).get(), 1);
  std::lock_guard guard(lock);
  // The task pool and the main executor report in either order, so the list is sorted before
  // comparing.
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<std::string>{"boom", "unknown exception"}));
}

TEST(TaskRuntime, ThreadsThatRetireWhenIdleAreReplacedForLaterJobs) {
  // A one-millisecond idle limit makes threads retire between jobs, racing the next post.
  TaskRuntime runtime({.idle_timeout = std::chrono::milliseconds(1)});
  // With a 1 ms idle limit, a thread may retire just as the next job is posted. 200 rounds of both
  // pools check that a new thread is started instead of the job being stranded.
  for (int i = 0; i < 200; ++i) {
    auto value = runtime.run_blocking([i] { return i; });
    ASSERT_EQ(value.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(value.get(), i);
    std::promise<void> task_done;
    runtime.spawn([&task_done] { task_done.set_value(); });
    ASSERT_EQ(task_done.get_future().wait_for(kPatience), std::future_status::ready);
  }
}

TEST(TaskRuntime, ShutdownLetsRunningJobsFinishAndDropsQueuedAndLaterOnes) {
  TaskRuntime runtime;
  Gate running_may_finish;
  std::atomic<bool> running_finished{false};
  std::atomic<bool> queued_ran{false};
  std::promise<void> running_started;
  // The main job holds the gate so the next main job stays queued. shutdown runs on its own thread
  // because it waits for this running job to end.
  runtime.post_main([&] {
    running_started.set_value();
    EXPECT_TRUE(running_may_finish.wait());
    running_finished = true;
  });
  running_started.get_future().wait();
  auto queued = runtime.run_on_main([&] { queued_ran = true; });

  std::thread stopper([&] { runtime.shutdown(); });
  // Probes go to the idle blocking pool, so a probe fails only because shutdown has begun. Opening
  // the gate after that ensures the queued job is dropped, not run.
  wait_until_refusing([&] { return runtime.run_blocking([] {}); });
  running_may_finish.open();
  stopper.join();

  EXPECT_TRUE(running_finished);
  EXPECT_FALSE(queued_ran);
  EXPECT_THROW(queued.get(), std::future_error);
  auto late = runtime.run_on_main([] { return 1; });
  EXPECT_THROW(late.get(), std::future_error);
}

TEST(TaskRuntime, ShutdownDropsTheQueuedBlockingJobATaskWaitsFor) {
  // The task waits on a blocking job queued behind a full blocking pool; shutdown must drop that
  // job so the task ends, instead of each pool waiting for the other.
  TaskRuntime runtime({.max_blocking_threads = 1});
  Gate blocker_may_finish;
  std::promise<void> blocker_started;
  runtime.spawn_blocking([&] {
    blocker_started.set_value();
    EXPECT_TRUE(blocker_may_finish.wait());
  });
  blocker_started.get_future().wait();
  std::promise<bool> task_saw_drop;
  std::promise<void> task_waiting;
  runtime.spawn([&] {
    auto job = runtime.run_blocking([] {});
    task_waiting.set_value();
    try {
      job.get();
      task_saw_drop.set_value(false);
    } catch (const std::future_error&) {
      task_saw_drop.set_value(true);
    }
  });
  task_waiting.get_future().wait();

  std::thread stopper([&] { runtime.shutdown(); });
  // Probes go to the main executor here because the single blocking thread is held by the blocker.
  wait_until_refusing([&] { return runtime.run_on_main([] {}); });
  blocker_may_finish.open();
  stopper.join();
  EXPECT_TRUE(task_saw_drop.get_future().get());
}

TEST(TaskRuntime, ShutdownUntilADeadlineLeavesAJobThatRunsPastIt) {
  TaskRuntime runtime;
  Gate stuck_may_finish;
  std::promise<void> stuck_started;
  std::atomic<bool> stuck_finished{false};
  runtime.spawn_blocking([&] {
    stuck_started.set_value();
    EXPECT_TRUE(stuck_may_finish.wait());
    stuck_finished = true;
  });
  stuck_started.get_future().wait();

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  // shutdown_until answers false when the deadline passes with the blocking job still running. The
  // job is not stopped and keeps its thread.
  EXPECT_FALSE(runtime.shutdown_until(deadline));
  EXPECT_FALSE(stuck_finished);
  // Refused work stays refused; the late job is let finish before the runtime goes.
  EXPECT_THROW(runtime.run_blocking([] {}).get(), std::future_error);
  EXPECT_THROW(runtime.run_on_main([] { return 1; }).get(), std::future_error);
  stuck_may_finish.open();
}

TEST(TaskRuntime, ShutdownUntilADeadlineAnswersTrueOnceEveryJobEndedInTime) {
  TaskRuntime runtime;
  std::promise<void> started;
  runtime.spawn([&] {
    started.set_value();
    // The 50 ms sleep ends well inside kPatience, so shutdown_until sees every job end and answers
    // true.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  started.get_future().wait();
  EXPECT_TRUE(runtime.shutdown_until(std::chrono::steady_clock::now() + kPatience));
}

}  // namespace
}  // namespace lumavrik
