#include "shell/tasks.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <thread>

namespace shell {

void TaskRuntime::spawn(std::function<void()> task) {
  std::function<void()> refused;  // dropped after the lock is released: its captures may answer a call
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  if (queue_.size() <= waiting_) {
    lock.unlock();
    wake_.notify_one();
    return;
  }
  // The worker is started under the lock, so that when it cannot be, no other worker has taken the
  // task yet: it leaves the queue again and the caller learns that it never ran.
  try {
    // Workers outlive nothing they need: they hold the runtime, and the process ends without joining them.
    std::thread([self = shared_from_this()] { self->work(); }).detach();
  } catch (...) {
    refused = std::move(queue_.back());
    queue_.pop_back();
    lock.unlock();
    throw;
  }
}

void TaskRuntime::work() {
  pthread_setname_np(pthread_self(), "shell-task");
  std::unique_lock lock(mutex_);
  for (;;) {
    ++waiting_;
    wake_.wait(lock, [this] { return !queue_.empty(); });
    --waiting_;
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "task failed: %s\n", e.what());
    } catch (...) {
      std::fputs("task failed\n", stderr);
    }
    task = nullptr;  // the task's captures (its reply) go now, not when the next task arrives
    lock.lock();
  }
}

}  // namespace shell
