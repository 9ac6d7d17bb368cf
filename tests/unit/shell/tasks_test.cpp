#include "shell/tasks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "support/thread_start_faults.hpp"

namespace {

// A rendezvous: each task waits until all have arrived, which only succeeds when they run at once.
struct Barrier {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  int done = 0;
  bool arrive_and_wait(int parties) {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    // The bound only keeps a broken runtime from hanging the test run; it is not a timing check.
    return changed.wait_for(lock, std::chrono::minutes(2), [&] { return arrived >= parties; });
  }
};

TEST(TaskRuntime, TasksRunAtTheSameTime) {
  auto runtime = shell::TaskRuntime::create();
  Barrier barrier;
  constexpr int tasks = 6;
  int met = 0;
  for (int i = 0; i < tasks; ++i) {
    runtime->spawn([&] {
      bool all_there = barrier.arrive_and_wait(tasks);
      std::lock_guard lock(barrier.mutex);
      if (all_there) ++met;
      ++barrier.done;
      barrier.changed.notify_all();
    });
  }
  std::unique_lock lock(barrier.mutex);
  ASSERT_TRUE(barrier.changed.wait_for(lock, std::chrono::minutes(3), [&] { return barrier.done == tasks; }));
  EXPECT_EQ(met, tasks);
}

TEST(TaskRuntime, WorkersAreReusedAndThrowingTasksDoNotStopThem) {
  auto runtime = shell::TaskRuntime::create();
  std::mutex mutex;
  std::condition_variable changed;
  int finished = 0;
  for (int round = 0; round < 50; ++round) {
    runtime->spawn([] { throw std::runtime_error("task failure"); });
    runtime->spawn([&] {
      std::lock_guard lock(mutex);
      ++finished;
      changed.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::minutes(2), [&] { return finished == 50; }));
}

// A task whose start was refused must never run later: its caller has already been told it failed.
TEST(TaskRuntime, RefusedTaskNeverRuns) {
  auto runtime = shell::TaskRuntime::create();
  std::mutex mutex;
  std::condition_variable changed;
  bool first_started = false;
  bool release_first = false;
  bool refused_ran = false;
  bool last_ran = false;

  // Keep the only worker busy, so the next task needs a new thread.
  runtime->spawn([&] {
    std::unique_lock lock(mutex);
    first_started = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release_first; });
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::minutes(2), [&] { return first_started; }));
  }
  {
    vorn::test::RefuseThreadStarts refuse(0);
    EXPECT_THROW(runtime->spawn([&] {
      std::lock_guard lock(mutex);
      refused_ran = true;
    }),
                 std::system_error);
    EXPECT_EQ(refuse.refused(), 1);
  }
  {
    std::lock_guard lock(mutex);
    release_first = true;
  }
  changed.notify_all();
  // Tasks run in the order given, so once this one has run a queued earlier one would have too.
  runtime->spawn([&] {
    std::lock_guard lock(mutex);
    last_ran = true;
    changed.notify_all();
  });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::minutes(2), [&] { return last_ran; }));
  EXPECT_FALSE(refused_ran);
}

}  // namespace
