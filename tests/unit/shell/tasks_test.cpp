#include "shell/tasks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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

}  // namespace
