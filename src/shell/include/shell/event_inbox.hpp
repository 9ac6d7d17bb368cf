#pragma once

// Events sent from worker threads, held until the main thread hands them to the page.
//
// A download sends tens of thousands of progress events a second from its worker, and the page
// takes events in batches, about one per frame. Waking the main thread for every event, only to
// queue it for a batch the page had not asked for yet, cost the window a third of a core. The
// inbox wakes the main thread only while the page waits for events, or once much has piled up;
// otherwise the main thread takes what is there when the page asks, or before it answers a call,
// so no answer overtakes an event its command sent first. An event nobody listens to is dropped
// at once, as the event hub would drop it, without waking anyone.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace shell {

class EventInbox {
 public:
  struct Event {
    std::string name;
    std::string payload_json;
  };

  // Past this much held text the main thread is woken even when the page is not waiting, so a
  // page that stopped asking meets the event hub's bound instead of the inbox growing.
  static constexpr std::size_t wake_above_bytes = 1u << 20;

  // `wake` asks the main thread to call `take` soon; it is called at most once until `take` runs.
  explicit EventInbox(std::function<void()> wake) : wake_(std::move(wake)) {}
  EventInbox(const EventInbox&) = delete;
  EventInbox& operator=(const EventInbox&) = delete;

  // Any thread. Dropped when no listener has that event's name.
  void post(std::string name, std::string payload_json);
  // Main thread: the names of the events the page listens to now.
  void set_listened(std::vector<std::string> names);
  // Main thread: every event posted so far, oldest first.
  std::vector<Event> take();
  // Main thread: whether the page is waiting for events now. Events already held wake at once.
  void set_page_waiting(bool waiting);

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::vector<std::string> listened_;
  std::vector<Event> held_;
  std::size_t held_bytes_ = 0;
  bool page_waiting_ = false;
  bool wake_pending_ = false;
};

}  // namespace shell
