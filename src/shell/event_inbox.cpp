/*
 * Collects events posted from any thread, but only those whose names are in the listened set, and
 * counts the bytes held under one mutex. `wake_pending_` allows at most one outstanding wake: post
 * or set_page_waiting sets it, and take clears it while emptying the store. A post wakes the
 * consumer when the page is waiting or more than `wake_above_bytes` are held.
 */
#include "shell/event_inbox.hpp"

#include <algorithm>

namespace shell {

void EventInbox::post(std::string name, std::string payload_json) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (std::ranges::find(listened_, name) == listened_.end()) return;
    held_bytes_ += name.size() + payload_json.size();
    held_.push_back({std::move(name), std::move(payload_json)});
    wake = !wake_pending_ && (page_waiting_ || held_bytes_ > wake_above_bytes);
    wake_pending_ = wake_pending_ || wake;
  }
  // The wake callback runs outside the lock, so it can call take without deadlocking.
  if (wake) wake_();
}

void EventInbox::set_listened(std::vector<std::string> names) {
  std::lock_guard lock(mutex_);
  listened_ = std::move(names);
}

std::vector<EventInbox::Event> EventInbox::take() {
  std::vector<Event> taken;
  std::lock_guard lock(mutex_);
  taken.swap(held_);
  held_bytes_ = 0;
  wake_pending_ = false;
  return taken;
}

void EventInbox::set_page_waiting(bool waiting) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    page_waiting_ = waiting;
    wake = waiting && !held_.empty() && !wake_pending_;
    wake_pending_ = wake_pending_ || wake;
  }
  if (wake) wake_();
}

}  // namespace shell
