#pragma once

// The narrow, GTK-free face of the shell that a command handler sees.
// Nothing here knows about the launcher; nothing here includes GTK or WebKit.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

// A value as the page receives it. Objects keep their keys in the order they were added, so a
// record reaches the page with its fields in their own order.
using Value = nlohmann::ordered_json;

// Answers one page call exactly once. Safe to use from any thread; answers
// after the window has gone are dropped. The shell serializes the answer.
class Reply {
 public:
  virtual ~Reply() = default;
  // The page's promise resolves with `value`.
  virtual void resolve(Value value) = 0;
  // The page's promise rejects with `message`, a string.
  virtual void reject(std::string message) = 0;
};
using ReplyPtr = std::shared_ptr<Reply>;

// What a command may do with the running application. Safe from any thread,
// and harmless once the window has gone.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends `payload_json` (one serialized JSON value) to every listener of `event`.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Runs `task` on a worker thread of the shell's task runtime.
  virtual void spawn_task(std::function<void()> task) = 0;
};
using AppHandlePtr = std::shared_ptr<AppHandle>;

struct Call {
  std::string command;
  nlohmann::json args;  // whatever the page sent; not necessarily an object
};

// Returns false when the name is not one of the handler's commands; the shell
// then answers "Command <name> not found".
using CommandHandler = std::function<bool(const Call& call, ReplyPtr reply, AppHandlePtr app)>;

}  // namespace shell
