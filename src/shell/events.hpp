#pragma once

// Event listeners of the page and the batches that carry events to it. Main thread only.
//
// The page keeps one "next events" request open; the hub answers it with every delivery queued
// since the last batch. Each delivery names the page callback to run and the message for it:
// {"handler": <callback id>, "message": {"event": <name>, "payload": <value>, "id": <listener id>}}.

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Payloads keep their key order on the way to the page (ordered_json).

// Letters, digits, '-', '/', ':' and '_'; not empty.
bool valid_event_name(std::string_view name);

class EventHub {
 public:
  // Receives one serialized JSON array of deliveries.
  using Deliver = std::function<void(std::string batch_json)>;

  std::uint32_t listen(std::string event, std::uint64_t handler);
  // False when no such listener exists for that event.
  bool unlisten(std::string_view event, std::uint32_t id);
  // Queues the event for every listener of `event` and hands out a batch if the page is waiting.
  void emit(std::string_view event, const nlohmann::ordered_json& payload);
  // The page waits for its next batch; a waiter it had before is dropped.
  void wait(Deliver deliver);
  // A new page replaced the old one: its listeners, waiter and queued deliveries are gone.
  void reset();

  [[nodiscard]] std::size_t listener_count() const { return listeners_.size(); }
  [[nodiscard]] std::size_t queued() const { return queue_.size(); }

 private:
  struct Listener {
    std::string event;
    std::uint64_t handler;
  };
  void flush();

  std::map<std::uint32_t, Listener> listeners_;
  std::uint32_t next_id_ = 0;
  std::vector<nlohmann::ordered_json> queue_;
  Deliver waiter_;
};

}  // namespace shell
