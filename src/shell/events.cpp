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

void EventHub::emit(std::string_view event, std::string_view payload_json) {
  std::string name;  // serialized once, only when someone listens
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != event) continue;
    if (name.empty()) name = json_string(event);
    if (queued_text_.size() >= max_queued_bytes) {
      ++dropped_;
      continue;
    }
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
  flush();
}

void EventHub::wait(Deliver deliver) {
  waiter_ = std::move(deliver);
  flush();
}

void EventHub::after_queued(std::function<void()> work) {
  if (queued_count_ == 0) {
    work();
    return;
  }
  after_queued_.push_back(std::move(work));
}

void EventHub::reset() {
  listeners_.clear();
  queued_text_ = std::string();
  queued_count_ = 0;
  dropped_ = 0;
  waiter_ = nullptr;
  // Whatever waited for those deliveries need not wait any longer.
  run_after_queued();
}

void EventHub::flush() {
  if (!waiter_ || queued_count_ == 0) return;
  if (dropped_ > 0) {
    std::fprintf(stderr, "%zu events were dropped: the page did not take them\n", dropped_);
    dropped_ = 0;
  }
  queued_text_ += ']';
  std::string batch = std::move(queued_text_);
  queued_text_ = std::string();
  queued_count_ = 0;
  // The waiter is used once; the page asks again after handling the batch.
  Deliver deliver = std::move(waiter_);
  waiter_ = nullptr;
  deliver(std::move(batch));
  run_after_queued();
}

void EventHub::run_after_queued() {
  std::vector<std::function<void()>> ready;
  ready.swap(after_queued_);
  for (auto& work : ready) work();
}

}  // namespace shell
