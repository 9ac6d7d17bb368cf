// The settings, launch, opener and deletion commands as the page sees them:
// the exact JSON texts of answers and failures.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dispatcher.hpp"
#include "shell/args.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Records each answer as JSON text: resolve goes through dump_json and reject through json_string.
// This lets the tests compare the exact texts the page receives.
struct RecordedReply : shell::Reply {
  std::vector<std::string> resolved;
  std::vector<std::string> rejected;
  void resolve(shell::Value value) override { resolved.push_back(shell::dump_json(value)); }
  void reject(std::string message) override { rejected.push_back(shell::json_string(message)); }
};

// Runs tasks at once so that the answer is there when dispatch returns.
struct InlineApp : shell::AppHandle {
  // Events are dropped because these tests check only replies.
  void emit(std::string_view, std::string) override {}
  void spawn_task(std::function<void()> task) override { task(); }
};

// The single answer of one call: {"ok"|"err", json text}.
std::pair<std::string, std::string> call(const std::string& name, Json args) {
  auto reply = std::make_shared<RecordedReply>();
  // Expects the dispatcher to accept each command name used here, and names the command if it does
  // not.
  EXPECT_TRUE(vorn::dispatch_command({name, std::move(args)}, reply, std::make_shared<InlineApp>())) << name;
  // Exactly one of resolve or reject must have been called. No answer comes back as {"none", ""},
  // which matches neither ok nor err.
  EXPECT_EQ(reply->resolved.size() + reply->rejected.size(), 1u) << name;
  if (!reply->resolved.empty()) return {"ok", reply->resolved[0]};
  if (!reply->rejected.empty()) return {"err", reply->rejected[0]};
  return {"none", ""};
}

std::pair<std::string, std::string> ok(std::string text) { return {"ok", std::move(text)}; }
// The expected failure is the message dumped as a JSON string, which matches how RecordedReply
// records rejections.
std::pair<std::string, std::string> err(const std::string& message) { return {"err", Json(message).dump()}; }

// version 38 fits in a u8; a later case breaks that range with 256.
const Json instance = {{"name", "a"}, {"version", 38}, {"is_free_weekend", true}, {"path", "/games/a"}};

TEST(StoreCommands, FirstStartThenSaveAndReadBack) {
  vorn::test::TempHome home;
  testing::internal::CaptureStdout();
  // With no settings file yet, getting settings saves defaults, which prints Saving. It answers
  // with the install location under the home's base folder, no instances, a null last_played and
  // settings_version 1.
  const auto first = call("get_settings_command", Json::object());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Saving\n");
  EXPECT_EQ(first, ok(R"({"install_location":")" + home.base() +
                      R"(/instances","instances":[],"last_played":null,"settings_version":1})"));

  // The saved settings carry an unknown field and settings_version 4. Read back, the unknown field
  // is gone, version 4 is kept and the instance fields keep their order.
  const Json settings = {{"install_location", home.root()}, {"instances", {instance}}, {"last_played", "a"},
                         {"settings_version", 4}, {"unknown", true}};
  testing::internal::CaptureStdout();
  EXPECT_EQ(call("save_settings_command", {{"settings", settings}}), ok("null"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Saving\n");
  EXPECT_EQ(call("get_settings_command", Json::object()),
            ok(R"({"install_location":")" + home.root() +
               R"(","instances":[{"name":"a","version":38,"is_free_weekend":true,"path":"/games/a"}],)"
               R"("last_played":"a","settings_version":4})"));
}

TEST(StoreCommands, ArgumentErrorsCarryTheReadersMessage) {
  vorn::test::TempHome home;
  // Each case is a bad argument and its full rejection. The prefix names the argument and the
  // command, and the rest is the reader's own message.
  const struct {
    const char* command;
    Json args;
    std::string expected;
  } cases[] = {
      {"open_path_command", {{"path", 5}},
       "invalid args `path` for command `open_path_command`: invalid type: integer `5`, expected a string"},
      {"is_instance_command", {{"path", nullptr}},
       "invalid args `path` for command `is_instance_command`: invalid type: null, expected a string"},
      {"save_settings_command", {{"settings", {{"install_location", home.root()}}}},
       "invalid args `settings` for command `save_settings_command`: missing field `instances`"},
      {"save_settings_command", {{"settings", Json::array({home.root(), Json::array(), nullptr})}},
       "invalid args `settings` for command `save_settings_command`: invalid length 3, expected struct Settings with 4 "
       "elements"},
      {"save_settings_command", {{"settings", "x"}},
       "invalid args `settings` for command `save_settings_command`: invalid type: string \"x\", expected struct Settings"},
      {"open_instance_command", {{"instance", {{"name", "a"}, {"is_free_weekend", true}, {"path", "/games/a"}}}},
       "invalid args `instance` for command `open_instance_command`: missing field `version`"},
      {"delete_instance_command", {{"instance", {{"name", "a"}, {"version", 256}, {"is_free_weekend", true}, {"path", "/"}}}},
       "invalid args `instance` for command `delete_instance_command`: invalid value: integer `256`, expected u8"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), err(c.expected)) << c.command;
  // None of them touched the disk.
  EXPECT_FALSE(fs::exists(home.base()));
}

TEST(StoreCommands, FailuresAreThePlainErrorText) {
  vorn::test::TempHome home;
  fs::create_directory(home.base());
  // A settings file cut off after its first key fails with the parser's text and position instead
  // of falling back to defaults.
  vorn::test::write_file(home.settings_file(), "{\"install_location\":");
  EXPECT_EQ(call("get_settings_command", Json::object()), err("EOF while parsing a value at line 1 column 20"));

  const std::string missing = home.root() + "/missing";
  // The extra argument is ignored. The failure comes from looking up the missing path, which the
  // message sets between its quote bytes.
  EXPECT_EQ(call("open_path_command", {{"path", missing}, {"extra", true}}),
            err("Error when getting information for file \xE2\x80\x9C" + missing +
                "\xE2\x80\x9D: No such file or directory"));
  // A missing path is rejected with the fixed invalid-instance text, not an OS error.
  EXPECT_EQ(call("is_instance_command", {{"path", missing}}), err("This is not a valid game instance"));

  Json gone = instance;
  gone["path"] = missing;
  EXPECT_EQ(call("delete_instance_command", {{"instance", gone}}), err("No such file or directory (os error 2)"));

  testing::internal::CaptureStderr();
  // Opening an instance whose path is missing still answers null, and the failure goes only to
  // stderr.
  EXPECT_EQ(call("open_instance_command", {{"instance", gone}}), ok("null"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed opening game: No such file or directory (os error 2)\n");
}

TEST(StoreCommands, DeletionLeavesTheSettingsFileAlone) {
  vorn::test::TempHome home;
  const std::string folder = home.base() + "/instances/a";
  const Json settings = {{"install_location", home.base() + "/instances"},
                         {"instances", {{{"name", "a"}, {"version", 38}, {"is_free_weekend", true}, {"path", folder}}}},
                         {"settings_version", 1}};
  testing::internal::CaptureStdout();
  EXPECT_EQ(call("save_settings_command", {{"settings", settings}}), ok("null"));
  // Reading the capture ends it, and its Saving text was already checked in the first test.
  testing::internal::GetCapturedStdout();
  // A folder holding a maps folder and a subrosa.x64 file is accepted by is_instance_command,
  // which answers null.
  fs::create_directories(folder + "/maps");
  vorn::test::write_file(folder + "/subrosa.x64", "");
  EXPECT_EQ(call("is_instance_command", {{"path", folder}}), ok("null"));

  // The settings text is kept so that the check after deletion shows the file, including its
  // instance list, unchanged.
  const std::string before = vorn::test::read_file(home.settings_file());
  EXPECT_EQ(call("delete_instance_command", {{"instance", settings["instances"][0]}}), ok("null"));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(vorn::test::read_file(home.settings_file()), before);
}

}  // namespace
