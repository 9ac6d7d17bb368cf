/*
 * Drives vorn::dispatch_command with a command name and JSON arguments. It checks whether a name
 * is claimed, whether the work runs inside dispatch or through AppHandle::spawn_task, and the
 * exact JSON text handed to the Reply. RecordedReply and InlineApp capture the answers, emitted
 * events and task count, and InlineApp runs each task on the spot, so every answer is recorded by
 * the time call() returns. Expected argument errors are built with the shell's own helpers
 * (invalid_type, describe, json_string). One test sends requests through a proxy that refuses
 * connections and then observes the retry state that a failed download leaves for later commands.
 */
#include "dispatcher.hpp"
#include "shell/args.hpp"
#include "error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "support/refusing_port.hpp"
#include "support/temp_home.hpp"

namespace {

// Keeps each resolved value as dumped JSON and each rejection as a JSON string literal, so tests
// compare exact text; a rejection message x is stored as "x" with the quotes.
struct RecordedReply : shell::Reply {
  std::vector<std::string> resolved;
  std::vector<std::string> rejected;
  void resolve(shell::Value value) override { resolved.push_back(shell::dump_json(value)); }
  void reject(std::string message) override { rejected.push_back(shell::json_string(message)); }
};

// Runs tasks at once so the answer is there when dispatch returns.
struct InlineApp : shell::AppHandle {
  // Counts how many times spawn_task was called.
  int tasks = 0;
  std::vector<std::string> events;
  // Each event is stored as its name immediately followed by its payload.
  void emit(std::string_view event, std::string payload) override { events.push_back(std::string(event) + payload); }
  void spawn_task(std::function<void()> task) override {
    ++tasks;
    // Runs the task synchronously on the calling thread.
    task();
  }
};

// Holds the shared reply and app, so the test can inspect both after dispatch returns.
struct Outcome {
  bool handled;
  std::shared_ptr<RecordedReply> reply;
  std::shared_ptr<InlineApp> app;
};

// Wraps a single dispatch, with the name and arguments moved into the command.
Outcome call(std::string name, nlohmann::json args) {
  auto reply = std::make_shared<RecordedReply>();
  auto app = std::make_shared<InlineApp>();
  // false means the dispatcher left the name unclaimed.
  bool handled = vorn::dispatch_command({std::move(name), std::move(args)}, reply, app);
  return {handled, reply, app};
}

TEST(Dispatcher, UnknownNamesAreLeftToTheShell) {
  // Near misses: a changed letter case, an extra suffix, a missing suffix, an empty name and a
  // truncated name. Only exact names are claimed.
  for (const char* name : {"Get_settings_command", "get_settings_commands", "get_settings", "", "open_path_comman",
                           "download_instance_commanD"}) {
    auto outcome = call(name, nlohmann::json::object());
    EXPECT_FALSE(outcome.handled) << name;
    // An unclaimed name gets no answer of either kind.
    EXPECT_TRUE(outcome.reply->resolved.empty() && outcome.reply->rejected.empty()) << name;
  }
}

TEST(Dispatcher, MissingArgumentGivesTheArgumentError) {
  struct Case {
    const char* command;
    nlohmann::json args;
    const char* expected;
  };
  // The arguments come as an object without the key, an array, null, and an object whose key
  // differs only in case. All of them give the same "missing required key" text, so the key lookup
  // is case-sensitive.
  const Case cases[] = {
      {"is_instance_command", nlohmann::json::object(),
       R"("invalid args `path` for command `is_instance_command`: command is_instance_command missing required key path")"},
      {"open_path_command", nlohmann::json::array(),
       R"("invalid args `path` for command `open_path_command`: command open_path_command missing required key path")"},
      {"save_settings_command", nullptr,
       R"("invalid args `settings` for command `save_settings_command`: command save_settings_command missing required key settings")"},
      {"open_instance_command", {{"Instance", 1}},
       R"("invalid args `instance` for command `open_instance_command`: command open_instance_command missing required key instance")"},
  };
  for (const auto& c : cases) {
    auto outcome = call(c.command, c.args);
    EXPECT_TRUE(outcome.handled);
    ASSERT_EQ(outcome.reply->rejected.size(), 1u) << c.command;
    EXPECT_EQ(outcome.reply->rejected[0], c.expected);
    EXPECT_TRUE(outcome.reply->resolved.empty());
  }
}

// For these three commands the argument is read inside the spawned task. One task is therefore
// counted even though the argument is missing, and no event is emitted.
TEST(Dispatcher, TaskCommandsReadTheirArgumentInsideTheTask) {
  for (const char* command : {"delete_instance_command", "download_instance_command", "retry_download_command"}) {
    auto outcome = call(command, nlohmann::json::object());
    EXPECT_TRUE(outcome.handled);
    EXPECT_EQ(outcome.app->tasks, 1) << command;
    ASSERT_EQ(outcome.reply->rejected.size(), 1u);
    EXPECT_EQ(outcome.reply->rejected[0], std::string("\"invalid args `instance` for command `") + command +
                                              "`: command " + command + " missing required key instance\"");
    EXPECT_TRUE(outcome.app->events.empty());
  }
}

TEST(Dispatcher, EachCommandRunsWhereItShould) {
  struct Case {
    const char* command;
    const char* key;
    int tasks;
  };
  // The third field says whether the command runs in a task (1) or answers inside dispatch (0).
  const Case cases[] = {
      {"save_settings_command", "settings", 0},      {"open_path_command", "path", 0},
      {"is_instance_command", "path", 0},            {"open_instance_command", "instance", 0},
      {"can_retry_download_command", "instance", 0}, {"delete_instance_command", "instance", 1},
      {"download_instance_command", "instance", 1},  {"retry_download_command", "instance", 1},
      {"cancel_download_command", "instance", 0},    {"forget_instance_command", "instance", 0},
  };
  for (const Case& c : cases) {
    // A number is the wrong type for every key, so each command rejects; the task count still
    // shows where the check ran.
    auto outcome = call(c.command, {{c.key, 1e20}});
    EXPECT_TRUE(outcome.handled) << c.command;
    EXPECT_EQ(outcome.app->tasks, c.tasks) << c.command;
    ASSERT_EQ(outcome.reply->rejected.size(), 1u) << c.command;
    // The value found is named as the shell names it for its own commands.
    std::string reason = shell::invalid_type(shell::describe(1e20), std::string(c.key) == "path" ? "a string"
                                             : std::string(c.key) == "settings"                  ? "struct Settings"
                                                                                                 : "struct Instance");
    EXPECT_EQ(outcome.reply->rejected[0], shell::json_string(std::string("invalid args `") + c.key + "` for command `" +
                                                             c.command + "`: " + reason));
    // 1e20 is described as a floating-point value, written with all its digits and a trailing
    // ".0".
    EXPECT_NE(reason.find("floating point `100000000000000000000.0`"), std::string::npos);
  }
}

// What the shell's task runtime does when the system refuses a new worker.
struct NoThreadsApp : shell::AppHandle {
  void emit(std::string_view, std::string) override {}
  // Simulates a failure to start a worker thread, such as when the thread limit is reached.
  void spawn_task(std::function<void()>) override { throw std::system_error(EAGAIN, std::generic_category()); }
};

TEST(Dispatcher, TaskThatCannotStartIsAnsweredWithTheSystemReason) {
  for (const char* command : {"delete_instance_command", "download_instance_command", "retry_download_command"}) {
    auto reply = std::make_shared<RecordedReply>();
    // The instance is well formed, so the only failure comes from starting the task.
    nlohmann::json instance = {{"name", "a"}, {"version", 38}, {"is_free_weekend", true}, {"path", "/nonexistent/a"}};
    EXPECT_TRUE(vorn::dispatch_command({command, {{"instance", instance}}}, reply, std::make_shared<NoThreadsApp>()));
    ASSERT_EQ(reply->rejected.size(), 1u) << command;
    // Dispatch still claims the command and answers it. The rejection is os_error_text(EAGAIN)
    // encoded as a JSON string.
    EXPECT_EQ(reply->rejected[0], nlohmann::json(vorn::os_error_text(EAGAIN)).dump());
    EXPECT_TRUE(reply->resolved.empty());
  }
}

TEST(Dispatcher, InDispatchCommandsStartNoTask) {
  // is_instance_command answers inside dispatch and rejects a missing folder with fixed text.
  auto outcome = call("is_instance_command", {{"path", "/nonexistent/for/sure"}});
  EXPECT_EQ(outcome.app->tasks, 0);
  ASSERT_EQ(outcome.reply->rejected.size(), 1u);
  EXPECT_EQ(outcome.reply->rejected[0], "\"This is not a valid game instance\"");
}

// Sets an environment variable (or unsets it with nullopt) until destroyed.
class ScopedEnv {
 public:
  // Remembers the earlier value, if there was one, before setting or unsetting the variable.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }
  // Puts back the remembered value, or unsets the variable if there was none before.
  ~ScopedEnv() { previous_ ? setenv(name_, previous_->c_str(), 1) : unsetenv(name_); }
  // Copying is disabled, so the restore happens exactly once.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Not owned; the callers pass string literals, which outlive the object.
  const char* name_;
  std::optional<std::string> previous_;
};

// A download that cannot reach its server is held for a retry of the same instance,
// and the retry is answered like a download.
TEST(Dispatcher, FailedDownloadIsOfferedForRetry) {
  // Every request goes to a proxy that refuses connections.
  const vorn::test::RefusingPort proxy;
  // Clears every other proxy variable, including the no_proxy exemptions, so that only ALL_PROXY
  // applies. The vector keeps all the guards alive until the test ends.
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "no_proxy",
                           "NO_PROXY"}) {
    env.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
  env.push_back(std::make_unique<ScopedEnv>("ALL_PROXY", proxy.url()));

  // The path does not exist, so nothing is written on disk.
  const nlohmann::json instance = {{"name", "r"}, {"version", 36}, {"is_free_weekend", true},
                                   {"path", "/nonexistent/vorn-retry-test/r"}};
  // Identical to the instance except for its version.
  nlohmann::json other_build = instance;
  other_build["version"] = 37;
  // Returns the single resolved value as text, or "no answer" if there is none. The expectations
  // inside also require that can_retry answers inside dispatch.
  const auto can_retry = [](const nlohmann::json& which) {
    auto outcome = call("can_retry_download_command", {{"instance", which}});
    EXPECT_TRUE(outcome.handled);
    EXPECT_EQ(outcome.app->tasks, 0);
    return outcome.reply->resolved.size() == 1 ? outcome.reply->resolved[0] : std::string("no answer");
  };
  // Nothing is held for retry before the first download.
  EXPECT_EQ(can_retry(instance), "false");

  auto download = call("download_instance_command", {{"instance", instance}});
  ASSERT_EQ(download.reply->rejected.size(), 1u);
  // The refusing proxy makes the download fail with a sending error.
  EXPECT_TRUE(download.reply->rejected[0].starts_with("\"error sending request for url (")) << download.reply->rejected[0];
  EXPECT_EQ(can_retry(instance), "true");
  // The held retry matches the whole instance, so the same path with another version is not
  // offered a retry.
  EXPECT_EQ(can_retry(other_build), "false");

  // The retry runs as a task, fails with identical text, and stays on offer afterwards.
  auto retry = call("retry_download_command", {{"instance", instance}});
  EXPECT_EQ(retry.app->tasks, 1);
  ASSERT_EQ(retry.reply->rejected.size(), 1u);
  EXPECT_EQ(retry.reply->rejected[0], download.reply->rejected[0]);
  EXPECT_TRUE(retry.reply->resolved.empty());
  EXPECT_EQ(can_retry(instance), "true");
  // Nothing is receiving any more: there is nothing to cancel, and the held download stays.
  auto cancel = call("cancel_download_command", {{"instance", instance}});
  EXPECT_EQ(cancel.app->tasks, 0);
  // Cancel resolves false.
  EXPECT_EQ(cancel.reply->resolved, std::vector<std::string>{"false"});
  EXPECT_EQ(can_retry(instance), "true");

  // can_retry with no instance key is rejected with the standard missing-key text.
  auto missing = call("can_retry_download_command", nlohmann::json::object());
  ASSERT_EQ(missing.reply->rejected.size(), 1u);
  EXPECT_EQ(missing.reply->rejected[0],
            "\"invalid args `instance` for command `can_retry_download_command`: command can_retry_download_command "
            "missing required key instance\"");
}

TEST(Dispatcher, RetryRefusesANulInTheTargetPath) {
  // The path contains an embedded NUL byte.
  const nlohmann::json instance = {{"name", "a"}, {"version", 38}, {"is_free_weekend", true},
                                   {"path", std::string("/nonexistent/a") + '\0' + "b"}};
  for (const char* command : {"download_instance_command", "retry_download_command"}) {
    auto outcome = call(command, {{"instance", instance}});
    ASSERT_EQ(outcome.reply->rejected.size(), 1u) << command;
    // Both commands reject with the fixed NUL message and emit no event.
    EXPECT_EQ(outcome.reply->rejected[0], "\"file name contained an unexpected NUL byte\"");
    EXPECT_TRUE(outcome.app->events.empty());
  }
}

TEST(Dispatcher, LaunchOptionsAreCheckedThenStoredAndReadBack) {
  // Lives for the whole test, around every save and read below.
  vorn::test::TempHome home;
  const nlohmann::json good = {{"arguments", "-a 'b c'"}, {"environment", "A=1"}, {"wrapper", "gamemoderun"}};
  // Wraps get_launch_options_command for one path.
  const auto read = [](const char* path) { return call("get_launch_options_command", {{"path", path}}); };

  auto empty = read("/games/a");
  ASSERT_EQ(empty.reply->resolved.size(), 1u);
  // A path with nothing saved reads back with all three fields empty.
  EXPECT_EQ(empty.reply->resolved[0], R"({"arguments":"","environment":"","wrapper":""})");

  // Refused options are answered with why, and nothing is stored.
  auto refused = call("save_launch_options_command",
                      {{"path", "/games/a"}, {"options", {{"arguments", ""}, {"environment", "A=1\n9x=2"}, {"wrapper", ""}}}});
  ASSERT_EQ(refused.reply->resolved.size(), 1u);
  // A refusal is resolved, not rejected. It names the field, the problem, the 1-based line (2),
  // the position (0) and the offending name "9x", which begins with a digit.
  EXPECT_EQ(refused.reply->resolved[0], R"({"field":"environment","problem":"bad-name","line":2,"position":0,"name":"9x"})");
  // The refused save changed nothing.
  EXPECT_EQ(read("/games/a").reply->resolved[0], R"({"arguments":"","environment":"","wrapper":""})");

  auto saved = call("save_launch_options_command", {{"path", "/games/a"}, {"options", good}});
  ASSERT_EQ(saved.reply->resolved.size(), 1u);
  // A successful save resolves to null.
  EXPECT_EQ(saved.reply->resolved[0], "null");
  // Reading with a trailing slash returns what was saved under "/games/a", so both spellings name
  // the same entry.
  EXPECT_EQ(read("/games/a/").reply->resolved[0], good.dump());

  // Arguments that are not options are refused before anything is checked.
  const std::pair<nlohmann::json, std::string> bad[] = {
      {{{"path", "/games/a"}, {"options", 5}},
       "invalid args `options` for command `save_launch_options_command`: invalid type: integer `5`, expected struct "
       "LaunchOptions"},
      {{{"path", "/games/a"}, {"options", {{"arguments", ""}, {"wrapper", ""}}}},
       "invalid args `options` for command `save_launch_options_command`: missing field `environment`"},
      {{{"path", "/games/a"}, {"options", {{"arguments", ""}, {"environment", ""}, {"wrapper", nullptr}}}},
       "invalid args `options` for command `save_launch_options_command`: invalid type: null, expected a string"},
      {{{"options", good}},
       "invalid args `path` for command `save_launch_options_command`: command save_launch_options_command missing "
       "required key path"},
  };
  for (const auto& [args, message] : bad) {
    auto outcome = call("save_launch_options_command", args);
    ASSERT_EQ(outcome.reply->rejected.size(), 1u) << args.dump();
    EXPECT_EQ(outcome.reply->rejected[0], shell::json_string(message));
  }
  // None of the refused calls changed the stored options.
  EXPECT_EQ(read("/games/a").reply->resolved[0], good.dump());
}

}  // namespace
