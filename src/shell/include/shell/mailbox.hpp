#pragma once

// Work handed from any thread to the main thread, in the order it was posted.
//
// A download emits tens of thousands of events a second from its worker. Posting one main-loop
// source per event wakes the main thread for each of them; the mailbox instead queues under a lock
// and wakes the main thread once for whatever has piled up since it last looked. Answers travel
// the same road, so an answer never overtakes an event its task sent before it.

#include <functional>
#include <mutex>
#include <vector>

namespace shell {

class Mailbox {
 public:
  // `wake` asks the main thread to call `drain` soon; it is called once per stretch of posts.
  explicit Mailbox(std::function<void()> wake) : wake_(std::move(wake)) {}
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  // Any thread.
  void post(std::function<void()> work);
  // Main thread: runs everything posted so far, oldest first. Work posted while it runs wakes again.
  void drain();

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::vector<std::function<void()>> queue_;
  bool wake_pending_ = false;
};

}  // namespace shell
