#include "shell/events.hpp"

#include <algorithm>
#include <cctype>

#include "shell/args.hpp"

namespace shell {
namespace {
// A page that stops asking for events must not make the process grow without bound.
constexpr std::size_t max_queued = 100000;
}  // namespace

bool valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

std::uint32_t EventHub::listen(std::string event, std::uint64_t handler) {
  std::uint32_t id = next_id_++;
  listeners_.emplace(id, Listener{std::move(event), handler});
  return id;
}

bool EventHub::unlisten(std::string_view event, std::uint32_t id) {
  auto it = listeners_.find(id);
  if (it == listeners_.end() || it->second.event != event) return false;
  listeners_.erase(it);
  return true;
}

void EventHub::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != event) continue;
    if (queue_.size() >= max_queued) queue_.erase(queue_.begin());
    queue_.push_back(
        {{"handler", listener.handler}, {"message", {{"event", event}, {"payload", payload}, {"id", id}}}});
  }
  flush();
}

void EventHub::wait(Deliver deliver) {
  waiter_ = std::move(deliver);
  flush();
}

void EventHub::reset() {
  listeners_.clear();
  queue_.clear();
  waiter_ = nullptr;
}

void EventHub::flush() {
  if (!waiter_ || queue_.empty()) return;
  nlohmann::ordered_json batch(std::move(queue_));
  queue_.clear();
  // The waiter is used once; the page asks again after handling the batch.
  Deliver deliver = std::move(waiter_);
  waiter_ = nullptr;
  deliver(batch.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace shell
