#pragma once

// Worker threads for long commands. Any number of tasks may run at once: a task never waits
// for another to finish before it starts.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace shell {

class TaskRuntime : public std::enable_shared_from_this<TaskRuntime> {
 public:
  static std::shared_ptr<TaskRuntime> create() { return std::shared_ptr<TaskRuntime>(new TaskRuntime()); }
  // Starts `task` on a waiting worker, or on a new one when all are busy. Throws std::system_error
  // when a new worker cannot be started; `task` then never runs.
  void spawn(std::function<void()> task);

 private:
  TaskRuntime() = default;
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t waiting_ = 0;  // workers waiting for a task
};

}  // namespace shell
