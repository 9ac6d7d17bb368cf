/*
 * Validates event names and payloads and keeps listeners in a map keyed by ascending id. It builds
 * each batch as JSON array text, appending one delivery per matching listener, and holds at most
 * one waiter callback. Deliveries reach the page only when a waiter and queued deliveries both
 * exist: emit and wait each try flush, and flush uses up the waiter. take_queued drains the text
 * without a waiter, and reset discards all state.
 */
#include "shell/events.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "shell/args.hpp"

namespace shell {

bool valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

bool page_can_parse(std::string_view json) {
  // A payload with a byte-order mark or NUL byte is refused, along with invalid JSON, because it
  // is copied verbatim into the batch text.
  if (json.starts_with("\xEF\xBB\xBF") || json.find('\0') != std::string_view::npos) return false;
  return nlohmann::json::accept(json);
}

std::uint32_t EventHub::listen(std::string event, std::uint64_t handler) {
  std::uint32_t id = next_id_++;
  listeners_.emplace(id, Listener{std::move(event), handler});
  return id;
}

bool EventHub::unlisten(std::string_view event, std::uint32_t id) {
  auto it = listeners_.find(id);
  // The event name must match as well as the id, so an id cannot remove another event's listener.
  if (it == listeners_.end() || it->second.event != event) return false;
  listeners_.erase(it);
  return true;
}

std::vector<std::string> EventHub::listened_events() const {
  std::vector<std::string> names;
  for (const auto& [id, listener] : listeners_) {
    if (std::ranges::find(names, listener.event) == names.end()) names.push_back(listener.event);
  }
  return names;
}

bool EventHub::emit(std::string_view event, std::string_view payload_json) {
  if (!queue(event, payload_json)) return false;
  flush();
  return true;
}

bool EventHub::queue(std::string_view event, std::string_view payload_json) {
  if (!page_can_parse(payload_json)) return false;
  // With no matching listener, nothing is queued and the call still returns true.
  std::string name;  // serialized once, only when someone listens
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != event) continue;
    if (name.empty()) name = json_string(event);
    // The cap is checked before appending, so the text can exceed `max_queued_bytes` by one
    // delivery. Listeners past it are counted in `dropped_` and reported when the next batch is
    // taken.
    if (queued_text_.size() >= max_queued_bytes) {
      ++dropped_;
      continue;
    }
    // The first delivery opens the array with '[' and later ones add ','; take_batch appends the
    // closing ']'.
    queued_text_ += queued_count_ == 0 ? '[' : ',';
    queued_text_ += R"({"handler":)";
    queued_text_ += std::to_string(listener.handler);
    queued_text_ += R"(,"message":{"event":)";
    queued_text_ += name;
    queued_text_ += R"(,"payload":)";
    queued_text_ += payload_json;
    queued_text_ += R"(,"id":)";
    queued_text_ += std::to_string(id);
    queued_text_ += "}}";
    ++queued_count_;
  }
  return true;
}

void EventHub::wait(Deliver deliver) {
  // A previous waiter is answered with an empty batch first, so its pending page request does not
  // hang.
  if (waiter_) {
    Deliver replaced = std::move(waiter_);
    waiter_ = nullptr;
    replaced("[]");
  }
  waiter_ = std::move(deliver);
  flush();
}

std::string EventHub::take_queued() { return queued_count_ == 0 ? std::string() : take_batch(); }

void EventHub::reset() {
  listeners_.clear();
  queued_text_ = std::string();
  queued_count_ = 0;
  dropped_ = 0;
  waiter_ = nullptr;
}

std::string EventHub::take_batch() {
  if (dropped_ > 0) {
    // The drop count is printed once per batch and then cleared.
    std::fprintf(stderr, "%zu events were dropped: the page did not take them\n", dropped_);
    dropped_ = 0;
  }
  queued_text_ += ']';
  std::string batch = std::move(queued_text_);
  queued_text_ = std::string();
  queued_count_ = 0;
  return batch;
}

void EventHub::flush() {
  if (!waiter_ || queued_count_ == 0) return;
  // The waiter is used once; the page asks again after handling the batch.
  Deliver deliver = std::move(waiter_);
  waiter_ = nullptr;
  deliver(take_batch());
}

}  // namespace shell
