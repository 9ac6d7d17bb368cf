/*
 * Checks how vorn::test_hooks_from_environment turns the hook environment variables into dialog
 * answers, a dialog log path and the emit-from-worker switch. The fixture unsets all five
 * variables before and after each test, so no result depends on the outer environment or on an
 * earlier test.
 */
#include "test_hooks.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

constexpr const char* hook_variables[] = {"VORN_TEST_CONFIRM", "VORN_TEST_PICK_FOLDER", "VORN_TEST_PICK_FILE",
                                          "VORN_TEST_DIALOG_LOG", "VORN_TEST_EMIT_FROM_WORKER"};

// Each test starts with none of the hooks set and leaves none behind.
class TestHooks : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* name : hook_variables) ::unsetenv(name);
  }
};

TEST_F(TestHooks, NoneSetLeavesTheRealDialogsAndEvents) {
  const auto hooks = vorn::test_hooks_from_environment();
  EXPECT_EQ(hooks.dialogs.confirm, std::nullopt);
  EXPECT_EQ(hooks.dialogs.pick_folder, std::nullopt);
  EXPECT_EQ(hooks.dialogs.pick_file, std::nullopt);
  EXPECT_EQ(hooks.dialogs.log_path, "");
  EXPECT_FALSE(hooks.automation.emit_from_worker);
}

TEST_F(TestHooks, OnlyOneSendsEventsFromAWorker) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {{"1", true}, {"0", false}, {"", false}, {"yes", false}, {"true", false}, {"10", false}, {" 1", false}};
  for (const auto& c : cases) {
    ::setenv("VORN_TEST_EMIT_FROM_WORKER", c.value, 1);
    EXPECT_EQ(vorn::test_hooks_from_environment().automation.emit_from_worker, c.on) << '"' << c.value << '"';
  }
}

TEST_F(TestHooks, DialogAnswersComeFromTheirVariables) {
  ::setenv("VORN_TEST_CONFIRM", "no", 1);
  ::setenv("VORN_TEST_PICK_FOLDER", "", 1);  // set but empty: the picker answers null
  ::setenv("VORN_TEST_PICK_FILE", "/tmp/a file.zip", 1);
  ::setenv("VORN_TEST_DIALOG_LOG", "/tmp/dialogs.jsonl", 1);
  auto hooks = vorn::test_hooks_from_environment();
  // The confirm hook maps no to false and, further down, yes to true.
  EXPECT_EQ(hooks.dialogs.confirm, false);
  // An empty value gives an engaged optional holding an empty string, unlike an unset variable,
  // which gives nullopt.
  EXPECT_EQ(hooks.dialogs.pick_folder, std::string());
  EXPECT_EQ(hooks.dialogs.pick_file, "/tmp/a file.zip");
  EXPECT_EQ(hooks.dialogs.log_path, "/tmp/dialogs.jsonl");
  ::setenv("VORN_TEST_CONFIRM", "yes", 1);
  EXPECT_EQ(vorn::test_hooks_from_environment().dialogs.confirm, true);
}

}  // namespace
