#include "dispatcher.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

struct RecordedReply : shell::Reply {
  std::vector<std::string> resolved;
  std::vector<std::string> rejected;
  void resolve(std::string json_text) override { resolved.push_back(std::move(json_text)); }
  void reject(std::string json_text) override { rejected.push_back(std::move(json_text)); }
};

// Runs tasks at once so the answer is there when dispatch returns.
struct InlineApp : shell::AppHandle {
  int tasks = 0;
  std::vector<std::string> events;
  void emit(std::string_view event, std::string payload) override { events.push_back(std::string(event) + payload); }
  void spawn_task(std::function<void()> task) override {
    ++tasks;
    task();
  }
};

struct Outcome {
  bool handled;
  std::shared_ptr<RecordedReply> reply;
  std::shared_ptr<InlineApp> app;
};

Outcome call(std::string name, nlohmann::json args) {
  auto reply = std::make_shared<RecordedReply>();
  auto app = std::make_shared<InlineApp>();
  bool handled = vorn::dispatch_command({std::move(name), std::move(args)}, reply, app);
  return {handled, reply, app};
}

TEST(Dispatcher, UnknownNamesAreLeftToTheShell) {
  for (const char* name : {"Get_settings_command", "get_settings_commands", "get_settings", "", "open_path_comman",
                           "download_instance_commanD"}) {
    auto outcome = call(name, nlohmann::json::object());
    EXPECT_FALSE(outcome.handled) << name;
    EXPECT_TRUE(outcome.reply->resolved.empty() && outcome.reply->rejected.empty()) << name;
  }
}

TEST(Dispatcher, MissingArgumentGivesTheArgumentError) {
  struct Case {
    const char* command;
    nlohmann::json args;
    const char* expected;
  };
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

TEST(Dispatcher, TaskCommandsReadTheirArgumentInsideTheTask) {
  for (const char* command : {"delete_instance_command", "download_instance_command"}) {
    auto outcome = call(command, nlohmann::json::object());
    EXPECT_TRUE(outcome.handled);
    EXPECT_EQ(outcome.app->tasks, 1) << command;
    ASSERT_EQ(outcome.reply->rejected.size(), 1u);
    EXPECT_EQ(outcome.reply->rejected[0], std::string("\"invalid args `instance` for command `") + command +
                                              "`: command " + command + " missing required key instance\"");
    EXPECT_TRUE(outcome.app->events.empty());
  }
}

TEST(Dispatcher, InDispatchCommandsStartNoTask) {
  auto outcome = call("is_instance_command", {{"path", "/nonexistent/for/sure"}});
  EXPECT_EQ(outcome.app->tasks, 0);
  ASSERT_EQ(outcome.reply->rejected.size(), 1u);
  EXPECT_EQ(outcome.reply->rejected[0], "\"This is not a valid game instance\"");
}

}  // namespace
