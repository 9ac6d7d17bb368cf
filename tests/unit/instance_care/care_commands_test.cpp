// The care commands as the page calls them: arguments, answers and events on the wire, and
// Delete forgetting the manifest once the folder is gone.
#include <gtest/gtest.h>

#include <memory>

#include "care_support.hpp"
#include "dispatcher.hpp"
#include "instance_care/manifest.hpp"
#include "settings/settings.hpp"
#include "shell/args.hpp"
#include "support/temp_home.hpp"
#include "unit/download/support.hpp"

namespace care_test {
namespace {

using nlohmann::json;

// Keeps each resolved value as dumped JSON text and each rejection message, so a test can check
// that exactly one answer came back.
struct RecordedReply : shell::Reply {
  std::vector<std::string> resolved;
  std::vector<std::string> rejected;
  void resolve(shell::Value value) override { resolved.push_back(shell::dump_json(value)); }
  void reject(std::string message) override { rejected.push_back(message); }
};

// Runs tasks at once, so the answer is there when dispatch returns.
struct InlineApp : shell::AppHandle {
  // Counts spawned tasks so tests can tell commands answered at once (0) from those answered
  // through a task (1).
  int tasks = 0;
  std::vector<std::pair<std::string, json>> events;
  void emit(std::string_view event, std::string payload) override {
    // Payloads are parsed on arrival, so tests can read event fields directly.
    events.emplace_back(std::string(event), json::parse(payload));
  }
  void spawn_task(std::function<void()> task) override {
    ++tasks;
    task();
  }
};

struct Outcome {
  std::shared_ptr<RecordedReply> reply;
  std::shared_ptr<InlineApp> app;
  // Gives null JSON unless exactly one value was resolved, so a rejected or twice-answered call
  // fails comparisons instead of yielding some value.
  [[nodiscard]] json answer() const { return reply->resolved.size() == 1 ? json::parse(reply->resolved[0]) : json(); }
};

Outcome call(const std::string& name, json args) {
  auto reply = std::make_shared<RecordedReply>();
  auto app = std::make_shared<InlineApp>();
  // The boolean shows only that the command name was dispatched; argument errors still arrive as
  // rejections on the reply.
  EXPECT_TRUE(vorn::dispatch_command({name, std::move(args)}, reply, app)) << name;
  return {reply, app};
}

class CareCommands : public ::testing::Test {
 protected:
  // Installs build.zip into `instances/Main` and writes its manifest under the base directory, so
  // every test starts with an instance that can be verified.
  void SetUp() override {
    auto base = vorn::get_base_dir();
    ASSERT_TRUE(base);
    base_ = *base;
    root_ = fs::path(home_.root()) / "instances/Main";
    manifest_ = install(fs::path(home_.root()) / "build.zip", root_);
    ASSERT_TRUE(vorn::care::write_manifest(base_, manifest_));
  }

  [[nodiscard]] json instance(const fs::path& path) const {
    // The Instance argument as the page sends it; the name is the folder's last path component.
    return {{"name", path.filename().string()}, {"version", 38}, {"is_free_weekend", true}, {"path", path.string()}};
  }

  vorn::test::TempHome home_;
  fs::path base_;
  fs::path root_;
  vorn::care::Manifest manifest_;
};

TEST_F(CareCommands, VerifyStatusSaysWhyVerifyIsNotOffered) {
  auto installed = call("verify_status_command", {{"instance", instance(root_)}});
  EXPECT_EQ(installed.answer(), json({{"verifiable", true}, {"reason", nullptr}}));
  // Status is answered at once, without spawning a task.
  EXPECT_EQ(installed.app->tasks, 0);

  const fs::path imported = fs::path(home_.root()) / "instances/Imported";
  fs::create_directories(imported);
  EXPECT_EQ(call("verify_status_command", {{"instance", instance(imported)}}).answer(),
            json({{"verifiable", false}, {"reason", "no_manifest"}}));

  // An unparseable manifest gives `damaged_manifest`, and verifying then rejects with a message
  // prefixed `manifest: `.
  vorn::zip::test::write_file(vorn::care::manifest_file(base_, imported.string()), "{]");
  EXPECT_EQ(call("verify_status_command", {{"instance", instance(imported)}}).answer(),
            json({{"verifiable", false}, {"reason", "damaged_manifest"}}));
  auto verify = call("verify_instance_command", {{"instance", instance(imported)}});
  ASSERT_EQ(verify.reply->rejected.size(), 1U);
  EXPECT_TRUE(verify.reply->rejected[0].starts_with("manifest: ")) << verify.reply->rejected[0];
}

TEST_F(CareCommands, VerifyThenRepairOnTheWire) {
  // Three listed files are removed, one bit at byte 10 of `big.pak` is flipped, and a save is
  // written that the install did not contain.
  fs::remove(root_ / "readme.txt");
  fs::remove(root_ / "maps/deep/two.map");
  fs::remove(root_ / "latest.map");
  std::string big = vorn::zip::test::read_file(root_ / "data/big.pak");
  big[10] ^= 1;
  vorn::zip::test::write_file(root_ / "data/big.pak", big);
  vorn::zip::test::write_file(root_ / "saves/mine.sav", "mine");

  auto verify = call("verify_instance_command", {{"instance", instance(root_)}});
  EXPECT_EQ(verify.app->tasks, 1);
  ASSERT_TRUE(verify.reply->rejected.empty()) << verify.reply->rejected[0];
  // Compared as an array, so the order matters: the changed file first, then the missing ones in
  // exactly this order.
  const json damaged = json::array({{{"path", "data/big.pak"}, {"problem", "changed"}},
                                    {{"path", "maps/deep/two.map"}, {"problem", "missing"}},
                                    {{"path", "readme.txt"}, {"problem", "missing"}},
                                    {{"path", "latest.map"}, {"problem", "missing"}}});
  const json report = verify.answer();
  EXPECT_EQ(report["files"], 7);
  // added is 1 after writing the single extra save.
  EXPECT_EQ(report["added"], 1);
  EXPECT_EQ(report["damaged"], damaged);
  ASSERT_FALSE(verify.app->events.empty());
  for (const auto& [name, payload] : verify.app->events) {
    EXPECT_EQ(name, "verify_progress");
    EXPECT_EQ(payload["path"], root_.string());
  }
  // The last progress event has reached the totals: all 7 files and all bytes counted.
  const json& last = verify.app->events.back().second;
  EXPECT_EQ(last["files"], 7);
  EXPECT_EQ(last["totalFiles"], 7);
  EXPECT_EQ(last["bytes"], report["bytes"]);
  EXPECT_EQ(last["totalBytes"], report["bytes"]);

  json paths = json::array();
  for (const auto& item : damaged) paths.push_back(item["path"]);
  // Repair is given exactly the damaged paths and reports writing all 4.
  auto repair = call("repair_instance_command", {{"instance", instance(root_)}, {"paths", paths}});
  EXPECT_EQ(repair.app->tasks, 1);
  ASSERT_TRUE(repair.reply->rejected.empty()) << repair.reply->rejected[0];
  EXPECT_EQ(repair.answer(), json({{"written", 4}}));
  ASSERT_FALSE(repair.app->events.empty());
  EXPECT_EQ(repair.app->events.back().first, "repair_progress");
  EXPECT_EQ(repair.app->events.back().second["phase"], "write");
  // The last event is the write phase with `done` equal to `total`.
  EXPECT_EQ(repair.app->events.back().second["done"], repair.app->events.back().second["total"]);

  // A second verify finds nothing damaged, and the save that the manifest does not list is left
  // with its text.
  auto again = call("verify_instance_command", {{"instance", instance(root_)}});
  EXPECT_EQ(again.answer()["damaged"], json::array());
  EXPECT_EQ(vorn::zip::test::read_file(root_ / "saves/mine.sav"), "mine");
}

TEST_F(CareCommands, ArgumentsThatWillNotDoAreRefused) {
  // Messages are checked with `ends_with`, since a prefix naming the command and argument comes
  // before each reason.
  const std::pair<json, std::string> bad[] = {
      {{{"instance", instance(root_)}}, "missing required key paths"},
      {{{"instance", instance(root_)}, {"paths", "readme.txt"}},
       "invalid type: string \"readme.txt\", expected a sequence"},
      {{{"instance", instance(root_)}, {"paths", {"readme.txt", 5}}}, "invalid type: integer `5`, expected a string"},
  };
  for (const auto& [args, reason] : bad) {
    auto outcome = call("repair_instance_command", args);
    ASSERT_EQ(outcome.reply->rejected.size(), 1U);
    EXPECT_TRUE(outcome.reply->rejected[0].ends_with(reason)) << outcome.reply->rejected[0];
  }
  // Every command that takes an instance rejects a number with the full, exact message.
  for (const char* command : {"verify_status_command", "verify_instance_command", "cancel_verify_command",
                              "cancel_repair_command", "instance_size_command"}) {
    auto outcome = call(command, {{"instance", 5}});
    ASSERT_EQ(outcome.reply->rejected.size(), 1U) << command;
    EXPECT_EQ(outcome.reply->rejected[0], std::string("invalid args `instance` for command `") + command +
                                              "`: invalid type: integer `5`, expected struct Instance");
  }
}

TEST_F(CareCommands, CancelWithNothingRunningSaysSo) {
  // Each cancel is answered at once with false and spawns no task.
  for (const char* command : {"cancel_verify_command", "cancel_repair_command"}) {
    auto outcome = call(command, {{"instance", instance(root_)}});
    EXPECT_EQ(outcome.app->tasks, 0);
    EXPECT_EQ(outcome.reply->resolved, std::vector<std::string>{"false"}) << command;
  }
}

TEST_F(CareCommands, SizeIsAnsweredFromATask) {
  auto size = call("instance_size_command", {{"instance", instance(root_)}});
  EXPECT_EQ(size.app->tasks, 1);
  // The expected size is the disk usage in bytes that `du` reports with one-byte blocks, staying
  // on one filesystem; `stoull` reads the leading number and stops at the tab.
  auto du = download_test::run_capture({"/usr/bin/du", "-s", "-x", "-B1", root_.string()});
  ASSERT_TRUE(du);
  EXPECT_EQ(size.answer(), json(std::stoull(*du)));
}

// The page holds a deletion back for a few seconds so that Undo never reaches the core; the
// core forgets the manifest only once the folder is really gone.
TEST_F(CareCommands, DeleteForgetsTheManifestOnceTheFolderIsGone) {
  // Gone has a manifest but its folder is never created, so deletion is rejected and the manifest
  // stays.
  const fs::path missing = fs::path(home_.root()) / "instances/Gone";
  vorn::care::Manifest other = manifest_;
  other.instance_path = missing.string();
  ASSERT_TRUE(vorn::care::write_manifest(base_, other));
  auto failed = call("delete_instance_command", {{"instance", instance(missing)}});
  ASSERT_EQ(failed.reply->rejected.size(), 1U);
  EXPECT_TRUE(fs::exists(vorn::care::manifest_file(base_, missing.string())));

  auto deleted = call("delete_instance_command", {{"instance", instance(root_)}});
  // A real deletion resolves to null, removes both the folder and its manifest, and status then
  // reports `no_manifest`.
  ASSERT_EQ(deleted.reply->resolved, std::vector<std::string>{"null"});
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_FALSE(fs::exists(vorn::care::manifest_file(base_, root_.string())));
  EXPECT_EQ(call("verify_status_command", {{"instance", instance(root_)}}).answer(),
            json({{"verifiable", false}, {"reason", "no_manifest"}}));
}

}  // namespace
}  // namespace care_test
