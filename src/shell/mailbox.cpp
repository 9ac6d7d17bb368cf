#include "shell/mailbox.hpp"

namespace shell {

void Mailbox::post(std::function<void()> work) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    wake = !wake_pending_;
    wake_pending_ = true;
  }
  if (wake) wake_();
}

void Mailbox::drain() {
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    wake_pending_ = false;
  }
  for (auto& work : batch) {
    work();
    work = nullptr;  // captures (a reply, a payload) go as soon as they have been used
  }
}

}  // namespace shell
