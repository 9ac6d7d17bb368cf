#include "dispatcher.hpp"

#include <cstdio>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "desktop/shortcut.hpp"
#include "games/game_commands.hpp"
#include "games/log_reader.hpp"
#include "instance_care/care_commands.hpp"
#include "instance_manager/instance_manager.hpp"
#include "json/records.hpp"
#include "launch_options/options.hpp"
#include "launch_options/wrapper_check.hpp"
#include "preferences/preferences.hpp"
#include "settings/settings.hpp"
#include "shell/args.hpp"

namespace vorn {
namespace {

using shell::AppHandlePtr;
using shell::Call;
using shell::ReplyPtr;

// What a command answers: the value the page's promise resolves with, or the message it rejects with.
using Answer = std::expected<shell::Value, std::string>;

Answer done(const Result<void>& result) {
  if (result) return nullptr;
  return std::unexpected(result.error().message());
}

Answer refused(const shell::ArgumentError& error) { return std::unexpected(error.message()); }

Answer get_settings_command(const Call& /*call*/, const AppHandlePtr& /*app*/) {
  auto settings = get_settings();
  if (!settings) return std::unexpected(settings.error().message());
  auto value = json::settings_to_value(*settings);
  if (!value) return std::unexpected(value.error().message());
  return std::move(*value);
}

Answer save_settings_command(const Call& call, const AppHandlePtr& /*app*/) {
  auto settings = shell::argument(call, "settings", json::settings_from_argument);
  if (!settings) return refused(settings.error());
  return done(save_settings(std::move(*settings)));
}

Answer open_settings_command(const Call& /*call*/, const AppHandlePtr& /*app*/) { return done(vorn::open_settings_command()); }

Answer open_path_command(const Call& call, const AppHandlePtr& /*app*/) {
  auto path = shell::argument<std::string>(call, "path");
  if (!path) return refused(path.error());
  return done(open_path(*path));
}

Answer is_instance_command(const Call& call, const AppHandlePtr& /*app*/) {
  auto path = shell::argument<std::string>(call, "path");
  if (!path) return refused(path.error());
  if (!is_instance(*path)) return std::unexpected("This is not a valid game instance");
  return nullptr;
}

Answer open_instance_command(const Call& call, const AppHandlePtr& app) {
  auto instance = shell::argument(call, "instance", json::instance_from_argument);
  if (!instance) return refused(instance.error());
  // Whatever happens to the game is told with events; the answer stays null.
  open_instance(*instance, [app](std::string_view event, std::string payload) {
    app->emit(event, std::move(payload));
  });
  return nullptr;
}

Answer stop_game_command(const Call& call, const AppHandlePtr& /*app*/) {
  auto instance = shell::argument(call, "instance", json::instance_from_argument);
  if (!instance) return refused(instance.error());
  games::stop_instance_games(*instance);
  return nullptr;
}

Answer make_game_executable_command(const Call& call, const AppHandlePtr& /*app*/) {
  auto instance = shell::argument(call, "instance", json::instance_from_argument);
  if (!instance) return refused(instance.error());
  return done(make_game_executable(*instance));
}

// {"wrapper": the field as typed} -> {"program": the program it starts or null, "found"}.
Answer check_wrapper_command(const Call& call, const AppHandlePtr& /*app*/) {
  auto wrapper = shell::argument<std::string>(call, "wrapper");
  if (!wrapper) return refused(wrapper.error());
  const auto check = launch_options::check_wrapper(*wrapper, std::nullopt);
  return shell::Value{{"program", check.program ? shell::Value(*check.program) : shell::Value(nullptr)},
                      {"found", check.found}};
}

// {"instance", "after": {"file", "to"} or absent} -> the next piece of the instance's newest log.
Answer read_game_log_command(const Call& call, const AppHandlePtr& /*app*/) {
  auto instance = shell::argument(call, "instance", json::instance_from_argument);
  if (!instance) return refused(instance.error());
  std::optional<games::LogPosition> after;
  if (call.args.contains("after") && !call.args.at("after").is_null()) {
    auto file = shell::optional_argument<std::string>(call.args.at("after"), call.command, "file");
    if (!file) return refused(file.error());
    auto to = shell::optional_argument<std::uint64_t>(call.args.at("after"), call.command, "to");
    if (!to) return refused(to.error());
    if (*file && *to) after = games::LogPosition{**file, **to};
  }
  auto base = get_base_dir();
  if (!base) return std::unexpected(base.error().message());
  auto piece = games::read_newest_log(*base, instance->name, after);
  if (!piece) return std::unexpected(piece.error().message());
  return shell::Value{{"path", piece->path},       {"file", piece->file}, {"size", piece->size},
                      {"from", piece->from},       {"to", piece->to},     {"text", piece->text},
                      {"restarted", piece->restarted}};
}

Answer rename_instance_records_command(const Call& call, const AppHandlePtr& /*app*/) {
  auto from = shell::argument<std::string>(call, "from");
  if (!from) return refused(from.error());
  auto to = shell::argument<std::string>(call, "to");
  if (!to) return refused(to.error());
  return done(games::rename_instance_records(*from, *to));
}

Answer running_games_command(const Call& /*call*/, const AppHandlePtr& app) {
  return shell::Value::parse(games::running_games_json([app](std::string_view event, std::string payload) {
    app->emit(event, std::move(payload));
  }));
}

Answer get_time_played_command(const Call& /*call*/, const AppHandlePtr& /*app*/) {
  auto text = games::time_played_json();
  if (!text) return std::unexpected(text.error().message());
  return shell::Value::parse(*text);
}

Answer delete_instance_command(const Call& call, const AppHandlePtr& /*app*/) {
  auto instance = shell::argument(call, "instance", json::instance_from_argument);
  if (!instance) return refused(instance.error());
  auto deleted = delete_instance(*instance);
  if (deleted) {
    // A new instance of the same name starts with no time, log or launch options. Failing to
    // forget them does not make the deletion fail.
    if (auto forgotten = games::forget_instance_records(*instance); !forgotten) {
      std::fprintf(stderr, "Could not forget the time played, logs and launch options of %s: %s\n",
                   instance->name.c_str(), forgotten.error().message().c_str());
    }
    care::forget_deleted_instance(*instance);
  }
  return done(deleted);
}

// Off the list but not off the disk: the folder stays as the player left it, and the launcher
// forgets what it kept about the instance (time played, launch options, shortcut). Sent once
// the list without it is saved, as after a deletion.
Answer forget_instance_command(const Call& call, const AppHandlePtr& /*app*/) {
  auto instance = shell::argument(call, "instance", json::instance_from_argument);
  if (!instance) return refused(instance.error());
  return done(games::forget_instance_records(*instance));
}

ProgressSink progress_events(const AppHandlePtr& app) {
  return [&app](const DownloadPacket& packet) { app->emit("download_progress", to_json(packet)); };
}

Answer download_instance_command(const Call& call, const AppHandlePtr& app) {
  auto instance = shell::argument(call, "instance", json::instance_from_argument);
  if (!instance) return refused(instance.error());
  return done(download_instance(*instance, progress_events(app)));
}

// Continues a failed download of the same instance (or starts it over), with the
// same events and answers as a download.
Answer retry_download_command(const Call& call, const AppHandlePtr& app) {
  auto instance = shell::argument(call, "instance", json::instance_from_argument);
  if (!instance) return refused(instance.error());
  return done(retry_download(*instance, progress_events(app)));
}

// Whether the core holds a failed download of this instance that a retry continues.
Answer can_retry_download_command(const Call& call, const AppHandlePtr& /*app*/) {
  auto instance = shell::argument(call, "instance", json::instance_from_argument);
  if (!instance) return refused(instance.error());
  return can_retry_download(*instance);
}

// The launch options of the instance at `path`, as typed: {"arguments","environment","wrapper"}.
Answer get_launch_options_command(const Call& call, const AppHandlePtr& /*app*/) {
  auto path = shell::argument<std::string>(call, "path");
  if (!path) return refused(path.error());
  auto options = launch_options::load_options(*path);
  if (!options) return std::unexpected(options.error().message());
  return shell::Value{{"arguments", options->arguments},
                      {"environment", options->environment},
                      {"wrapper", options->wrapper}};
}

// Reads {"arguments": s, "environment": s, "wrapper": s}; every key is needed, each a string.
std::expected<launch_options::LaunchOptions, std::string> read_launch_options(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(shell::invalid_type(shell::describe(value), "struct LaunchOptions"));
  launch_options::LaunchOptions options;
  for (auto [key, field] : {std::pair{"arguments", &options.arguments}, std::pair{"environment", &options.environment},
                            std::pair{"wrapper", &options.wrapper}}) {
    if (!value.contains(key)) return std::unexpected(std::string("missing field `") + key + "`");
    auto text = shell::read_value<std::string>(value.at(key));
    if (!text) return std::unexpected(std::move(text.error()));
    *field = std::move(*text);
  }
  return options;
}

// Stores the options of the instance at `path` when they can be used: null. Options that cannot
// be used are not stored; the answer then says why as {"field","problem","line","position","name"}.
Answer save_launch_options_command(const Call& call, const AppHandlePtr& /*app*/) {
  auto path = shell::argument<std::string>(call, "path");
  if (!path) return refused(path.error());
  auto options = shell::argument(call, "options", read_launch_options);
  if (!options) return refused(options.error());
  if (auto checked = launch_options::plan(*options); !checked) {
    const auto& refusal = checked.error();
    return shell::Value{{"field", launch_options::field_name(refusal.field)},
                        {"problem", launch_options::problem_name(refusal.problem)},
                        {"line", refusal.line},
                        {"position", refusal.position},
                        {"name", refusal.name}};
  }
  return done(launch_options::store_options(*path, *options));
}

// Stops the download of this instance while it is still receiving; true when one was stopped.
// That download then fails with "download cancelled" and is held for a retry.
Answer cancel_download_command(const Call& call, const AppHandlePtr& /*app*/) {
  auto instance = shell::argument(call, "instance", json::instance_from_argument);
  if (!instance) return refused(instance.error());
  return cancel_download(*instance);
}

// The launcher's own preferences: {"when_game_starts", "language", "instance_sort"}.
Answer get_preferences_command(const Call& /*call*/, const AppHandlePtr& /*app*/) {
  auto base = get_base_dir();
  if (!base) return std::unexpected(base.error().message());
  auto stored = preferences::load_preferences(*base);
  if (!stored) return std::unexpected(stored.error().message());
  return shell::Value::parse(preferences::preferences_to_json(*stored).dump());
}

Answer save_preferences_command(const Call& call, const AppHandlePtr& /*app*/) {
  auto value = shell::argument<nlohmann::json>(call, "preferences");
  if (!value) return refused(value.error());
  auto read = preferences::preferences_from_json(*value);
  if (!read) return std::unexpected(read.error().message());
  auto base = get_base_dir();
  if (!base) return std::unexpected(base.error().message());
  return done(preferences::store_preferences(*base, *read));
}

// A desktop entry that starts the instance through `--launch`; null, or why not.
Answer create_shortcut_command(const Call& call, const AppHandlePtr& /*app*/) {
  auto instance = shell::argument(call, "instance", json::instance_from_argument);
  if (!instance) return refused(instance.error());
  return done(desktop::create_shortcut(*instance, desktop::own_program()));
}

Answer remove_shortcut_command(const Call& call, const AppHandlePtr& /*app*/) {
  auto instance = shell::argument(call, "instance", json::instance_from_argument);
  if (!instance) return refused(instance.error());
  return done(desktop::remove_shortcut(instance->path));
}

// Whether the instance has a shortcut: true or false.
Answer has_shortcut_command(const Call& call, const AppHandlePtr& /*app*/) {
  auto instance = shell::argument(call, "instance", json::instance_from_argument);
  if (!instance) return refused(instance.error());
  return desktop::has_shortcut(instance->path);
}

// Care for installed games. Wire form (arguments are the call's keys; `instance` is an Instance record):
//   verify_status_command {instance}  -> {"verifiable": bool, "reason": null | "no_manifest" | "damaged_manifest"}
//   verify_instance_command {instance} (task) -> {"files": N, "bytes": N, "added": N,
//       "damaged": [{"path": "data/x.pak", "problem": "missing" | "changed" | "not_a_file" | "unreadable" |
//       "not_executable"}]}; events "verify_progress" {"path", "files", "totalFiles", "bytes", "totalBytes"};
//       rejected with "verify cancelled" after cancel_verify_command
//   cancel_verify_command {instance} -> bool (whether a verify was running)
//   repair_instance_command {instance, paths: [string]} (task) -> {"written": N}; events "repair_progress"
//       {"path", "phase": "download" | "write", "done", "total"}; rejected with "repair cancelled" after
//       cancel_repair_command, or with "The build on the server changed since this instance was installed"
//       before anything is written
//   cancel_repair_command {instance} -> bool
//   instance_size_command {instance} (task) -> bytes on disk (number)

Answer answer_json(const Result<std::string>& text) {
  if (!text) return std::unexpected(text.error().message());
  return shell::Value::parse(*text);
}

care::Emit care_events(const AppHandlePtr& app) {
  return [&app](std::string_view event, std::string payload) { app->emit(event, std::move(payload)); };
}

Answer verify_status_command(const Call& call, const AppHandlePtr& /*app*/) {
  auto instance = shell::argument(call, "instance", json::instance_from_argument);
  if (!instance) return refused(instance.error());
  return answer_json(care::verify_status_json(*instance));
}

Answer verify_instance_command(const Call& call, const AppHandlePtr& app) {
  auto instance = shell::argument(call, "instance", json::instance_from_argument);
  if (!instance) return refused(instance.error());
  return answer_json(care::verify_json(*instance, care_events(app)));
}

Answer cancel_verify_command(const Call& call, const AppHandlePtr& /*app*/) {
  auto instance = shell::argument(call, "instance", json::instance_from_argument);
  if (!instance) return refused(instance.error());
  return care::cancel_verify(*instance);
}

std::expected<std::vector<std::string>, std::string> read_paths(const nlohmann::json& value) {
  if (!value.is_array()) return std::unexpected(shell::invalid_type(shell::describe(value), "a sequence"));
  std::vector<std::string> paths;
  for (const auto& item : value) {
    auto path = shell::read_value<std::string>(item);
    if (!path) return std::unexpected(std::move(path.error()));
    paths.push_back(std::move(*path));
  }
  return paths;
}

Answer repair_instance_command(const Call& call, const AppHandlePtr& app) {
  auto instance = shell::argument(call, "instance", json::instance_from_argument);
  if (!instance) return refused(instance.error());
  auto paths = shell::argument(call, "paths", read_paths);
  if (!paths) return refused(paths.error());
  return answer_json(care::repair_json(*instance, *paths, care_events(app)));
}

Answer cancel_repair_command(const Call& call, const AppHandlePtr& /*app*/) {
  auto instance = shell::argument(call, "instance", json::instance_from_argument);
  if (!instance) return refused(instance.error());
  return care::cancel_repair(*instance);
}

Answer instance_size_command(const Call& call, const AppHandlePtr& /*app*/) {
  auto instance = shell::argument(call, "instance", json::instance_from_argument);
  if (!instance) return refused(instance.error());
  auto size = care::instance_size(*instance);
  if (!size) return std::unexpected(size.error().message());
  return *size;
}

enum class Runs {
  InDispatch,  // to the end before dispatch returns, on the thread that delivers the page's calls
  Task,        // on a worker of the shell's task runtime; dispatch returns at once
};

struct Command {
  std::string_view name;
  Runs runs;
  Answer (*run)(const Call& call, const AppHandlePtr& app);
};

// Every command of the launcher. Names are compared byte for byte.
constexpr Command commands[] = {
    {"get_settings_command", Runs::InDispatch, get_settings_command},
    {"save_settings_command", Runs::InDispatch, save_settings_command},
    {"open_settings_command", Runs::InDispatch, open_settings_command},
    {"open_path_command", Runs::InDispatch, open_path_command},
    {"is_instance_command", Runs::InDispatch, is_instance_command},
    {"open_instance_command", Runs::InDispatch, open_instance_command},
    {"delete_instance_command", Runs::Task, delete_instance_command},
    {"forget_instance_command", Runs::InDispatch, forget_instance_command},
    {"download_instance_command", Runs::Task, download_instance_command},
    {"retry_download_command", Runs::Task, retry_download_command},
    {"can_retry_download_command", Runs::InDispatch, can_retry_download_command},
    {"stop_game_command", Runs::InDispatch, stop_game_command},
    {"read_game_log_command", Runs::Task, read_game_log_command},
    {"make_game_executable_command", Runs::InDispatch, make_game_executable_command},
    {"check_wrapper_command", Runs::InDispatch, check_wrapper_command},
    {"running_games_command", Runs::InDispatch, running_games_command},
    {"rename_instance_records_command", Runs::InDispatch, rename_instance_records_command},
    {"get_time_played_command", Runs::InDispatch, get_time_played_command},
    {"get_launch_options_command", Runs::InDispatch, get_launch_options_command},
    {"save_launch_options_command", Runs::InDispatch, save_launch_options_command},
    {"cancel_download_command", Runs::InDispatch, cancel_download_command},
    {"get_preferences_command", Runs::InDispatch, get_preferences_command},
    {"save_preferences_command", Runs::InDispatch, save_preferences_command},
    {"create_shortcut_command", Runs::InDispatch, create_shortcut_command},
    {"remove_shortcut_command", Runs::InDispatch, remove_shortcut_command},
    {"has_shortcut_command", Runs::InDispatch, has_shortcut_command},
    {"verify_status_command", Runs::InDispatch, verify_status_command},
    {"verify_instance_command", Runs::Task, verify_instance_command},
    {"cancel_verify_command", Runs::InDispatch, cancel_verify_command},
    {"repair_instance_command", Runs::Task, repair_instance_command},
    {"cancel_repair_command", Runs::InDispatch, cancel_repair_command},
    {"instance_size_command", Runs::Task, instance_size_command},
};

void send(const ReplyPtr& reply, Answer answer) {
  if (answer) {
    reply->resolve(std::move(*answer));
  } else {
    reply->reject(std::move(answer.error()));
  }
}

}  // namespace

bool dispatch_command(const Call& call, ReplyPtr reply, AppHandlePtr app) {
  for (const Command& command : commands) {
    if (command.name != call.command) continue;
    if (command.runs == Runs::InDispatch) {
      send(reply, command.run(call, app));
      return true;
    }
    // The call is copied into the task, which reads its arguments there. A task that cannot be
    // started never runs; its call is answered with the system's reason.
    try {
      app->spawn_task([call, reply, app, run = command.run] { send(reply, run(call, app)); });
    } catch (const std::system_error& e) {
      reply->reject(Error::io(e.code().value()).message());
    }
    return true;
  }
  return false;
}

}  // namespace vorn
