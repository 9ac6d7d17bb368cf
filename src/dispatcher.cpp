#include "dispatcher.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "instance_manager/instance_manager.hpp"
#include "json/records.hpp"
#include "settings/settings.hpp"

namespace vorn {
namespace {

using shell::Call;
using shell::ReplyPtr;

constexpr std::string_view not_an_instance = "This is not a valid game instance";

std::string json_string(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void answer(const ReplyPtr& reply, const Result<void>& result) {
  if (result) {
    reply->resolve("null");
  } else {
    reply->reject(json_string(result.error().message()));
  }
}

// Reads argument `key` with `read`; on failure answers the argument error and returns nullopt.
template <typename Reader>
auto read_argument(const Call& call, const ReplyPtr& reply, std::string_view key, Reader read)
    -> std::optional<typename decltype(read(call.args))::value_type> {
  std::string reason;
  if (!call.args.is_object() || !call.args.contains(key)) {
    reason = "command " + call.command + " missing required key " + std::string(key);
  } else {
    auto value = read(call.args.at(key));
    if (value) return std::move(*value);
    reason = std::move(value.error());
  }
  reply->reject(json_string("invalid args `" + std::string(key) + "` for command `" + call.command +
                            "`: " + reason));
  return std::nullopt;
}

void get_settings_command(const ReplyPtr& reply) {
  auto settings = get_settings();
  auto text = settings ? json::settings_to_compact_json(*settings) : std::unexpected(settings.error());
  if (text) {
    reply->resolve(std::move(*text));
  } else {
    reply->reject(json_string(text.error().message()));
  }
}

void save_settings_command(const Call& call, const ReplyPtr& reply) {
  if (auto settings = read_argument(call, reply, "settings", json::settings_from_argument)) {
    answer(reply, save_settings(std::move(*settings)));
  }
}

void open_path_command(const Call& call, const ReplyPtr& reply) {
  if (auto path = read_argument(call, reply, "path", json::string_from_argument)) {
    answer(reply, open_path(*path));
  }
}

void is_instance_command(const Call& call, const ReplyPtr& reply) {
  if (auto path = read_argument(call, reply, "path", json::string_from_argument)) {
    if (is_instance(*path)) {
      reply->resolve("null");
    } else {
      reply->reject(json_string(not_an_instance));
    }
  }
}

void open_instance_command(const Call& call, const ReplyPtr& reply) {
  if (auto instance = read_argument(call, reply, "instance", json::instance_from_argument)) {
    open_instance(*instance);
    reply->resolve("null");
  }
}

// Task commands: the call is copied into the task, which reads its argument there.
// A task that cannot be started never runs; its call is answered with the system's reason.
void start_task(const ReplyPtr& reply, const shell::AppHandlePtr& app, std::function<void()> task) {
  try {
    app->spawn_task(std::move(task));
  } catch (const std::system_error& e) {
    answer(reply, std::unexpected(Error::io(e.code().value())));
  }
}

void delete_instance_command(const Call& call, const ReplyPtr& reply, const shell::AppHandlePtr& app) {
  start_task(reply, app, [call, reply] {
    if (auto instance = read_argument(call, reply, "instance", json::instance_from_argument)) {
      answer(reply, delete_instance(*instance));
    }
  });
}

void download_instance_command(const Call& call, const ReplyPtr& reply, const shell::AppHandlePtr& app) {
  start_task(reply, app, [call, reply, app] {
    if (auto instance = read_argument(call, reply, "instance", json::instance_from_argument)) {
      auto emit_progress = [&app](const DownloadPacket& packet) { app->emit("download_progress", to_json(packet)); };
      answer(reply, download_instance(*instance, emit_progress));
    }
  });
}

// Continues a failed download of the same instance (or starts it over), with the
// same events and answers as a download.
void retry_download_command(const Call& call, const ReplyPtr& reply, const shell::AppHandlePtr& app) {
  start_task(reply, app, [call, reply, app] {
    if (auto instance = read_argument(call, reply, "instance", json::instance_from_argument)) {
      auto emit_progress = [&app](const DownloadPacket& packet) { app->emit("download_progress", to_json(packet)); };
      answer(reply, retry_download(*instance, emit_progress));
    }
  });
}

// Whether the core holds a failed download of this instance that a retry continues.
void can_retry_download_command(const Call& call, const ReplyPtr& reply) {
  if (auto instance = read_argument(call, reply, "instance", json::instance_from_argument)) {
    reply->resolve(can_retry_download(*instance) ? "true" : "false");
  }
}

}  // namespace

bool dispatch_command(const Call& call, ReplyPtr reply, shell::AppHandlePtr app) {
  const std::string& name = call.command;
  // Names are compared byte for byte; grouping by length keeps the common miss cheap.
  switch (name.size()) {
    case 17:
      if (name == "open_path_command") return open_path_command(call, reply), true;
      break;
    case 19:
      if (name == "is_instance_command") return is_instance_command(call, reply), true;
      break;
    case 20:
      if (name == "get_settings_command") return get_settings_command(reply), true;
      break;
    case 21:
      if (name == "save_settings_command") return save_settings_command(call, reply), true;
      if (name == "open_instance_command") return open_instance_command(call, reply), true;
      if (name == "open_settings_command") return answer(reply, open_settings_command()), true;
      break;
    case 22:
      if (name == "retry_download_command") return retry_download_command(call, reply, app), true;
      break;
    case 23:
      if (name == "delete_instance_command") return delete_instance_command(call, reply, app), true;
      break;
    case 25:
      if (name == "download_instance_command") return download_instance_command(call, reply, app), true;
      break;
    case 26:
      if (name == "can_retry_download_command") return can_retry_download_command(call, reply), true;
      break;
    default:
      break;
  }
  return false;
}

}  // namespace vorn
