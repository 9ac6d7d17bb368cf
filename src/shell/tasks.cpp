#include "shell/tasks.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <thread>

namespace shell {

void TaskRuntime::spawn(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  if (queue_.size() <= waiting_) {
    lock.unlock();
    wake_.notify_one();
    return;
  }
  lock.unlock();
  // Workers outlive nothing they need: they hold the runtime, and the process ends without joining them.
  std::thread([self = shared_from_this()] { self->work(); }).detach();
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
