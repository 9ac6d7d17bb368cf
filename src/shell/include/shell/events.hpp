#pragma once

// Event listeners of the page and the batches that carry events to it. Main thread only.
//
// The page keeps one "next events" request open; the hub answers it with every delivery queued
// since the last batch, as one JSON text. Each delivery names the page callback to run and the
// message for it: {"handler": <callback id>, "message": {"event": <name>, "payload": <value>, "id": <listener id>}}.
// Payloads are kept as the text the emitter wrote, so they reach the page byte for byte, key order
// included, and nothing is parsed or rebuilt per event.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Letters, digits, '-', '/', ':' and '_'; not empty.
bool valid_event_name(std::string_view name);

// Whether the page's JSON.parse reads `json` as exactly one value: no byte-order mark, no NUL
// (the text would be cut there on its way into the page), nothing after the value.
bool page_can_parse(std::string_view json);

class EventHub {
 public:
  // Receives one serialized JSON array of deliveries.
  using Deliver = std::function<void(std::string batch_json)>;

  // A page that stops asking for events must not make the process grow without bound: past this
  // much queued text, new deliveries are dropped (and counted) until the page asks again.
  static constexpr std::size_t max_queued_bytes = 64u << 20;

  std::uint32_t listen(std::string event, std::uint64_t handler);
  // False when no such listener exists for that event.
  bool unlisten(std::string_view event, std::uint32_t id);
  // Queues the event for every listener of `event` and hands out a batch if the page is waiting.
  // A payload that the page could not parse (see page_can_parse) would spoil the whole batch
  // it travels in: it is refused, and false returned.
  bool emit(std::string_view event, std::string_view payload_json);
  // The same without handing out a batch: for many events at once, followed by one flush.
  bool queue(std::string_view event, std::string_view payload_json);
  // Hands out what is queued if the page is waiting.
  void flush();
  // The page waits for its next batch. A waiter it had before is answered with an empty batch,
  // so the request it stands for still ends in something the page can read.
  void wait(Deliver deliver);
  // Takes every delivery queued now, as one batch ("" when none is queued). A command's answer
  // carries them, so that it reaches the page after the events sent before it without waiting
  // for the page to ask for events: a page that no longer asks would hold every answer back.
  std::string take_queued();
  // A new page replaced the old one: its listeners, waiter and queued deliveries are gone.
  void reset();

  [[nodiscard]] std::size_t listener_count() const { return listeners_.size(); }
  // The names of the events someone listens to, each once.
  [[nodiscard]] std::vector<std::string> listened_events() const;
  [[nodiscard]] std::size_t queued() const { return queued_count_; }
  // Whether the page waits for its next batch now.
  [[nodiscard]] bool page_waiting() const { return static_cast<bool>(waiter_); }
  // Deliveries dropped because the page had stopped asking (since the last batch).
  [[nodiscard]] std::size_t dropped() const { return dropped_; }

 private:
  struct Listener {
    std::string event;
    std::uint64_t handler;
  };
  std::string take_batch();

  std::map<std::uint32_t, Listener> listeners_;
  std::uint32_t next_id_ = 0;
  std::string queued_text_;  // "[" and the deliveries joined by commas; the batch once "]" is added
  std::size_t queued_count_ = 0;
  std::size_t dropped_ = 0;
  Deliver waiter_;
};

}  // namespace shell
