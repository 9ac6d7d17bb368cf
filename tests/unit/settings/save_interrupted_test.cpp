// A save killed at any moment leaves settings.json holding either the record
// before or the record after, never a mix or a truncated text.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "json/records.hpp"
#include "settings/settings.hpp"
#include "support/temp_home.hpp"

namespace {

using vorn::Settings;

// Large enough that writing it takes many write calls' worth of time.
Settings big_record(const std::string& install, const std::string& tag, int count) {
  Settings settings{install, {}, tag, count};
  for (int i = 0; i < count; ++i) {
    settings.instances.push_back(
        {tag + "-" + std::to_string(i), static_cast<std::uint8_t>(i % 256), i % 2 == 0, install + "/" + tag + std::to_string(i)});
  }
  return settings;
}

// Saves `first` and `second` in turn until killed.
[[noreturn]] void save_forever(const Settings& first, const Settings& second) {
  const int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, STDOUT_FILENO);
  for (bool flip = false;; flip = !flip) {
    if (!vorn::save_settings(flip ? second : first)) ::_exit(3);
  }
}

TEST(SettingsSaveInterrupted, KilledSaveLeavesOldOrNewRecord) {
  vorn::test::TempHome home;
  const Settings old_record = big_record(home.root(), "old", 800);
  const Settings new_record = big_record(home.root(), "new", 700);
  ASSERT_TRUE(vorn::save_settings(old_record));

  // How long a forked process takes to finish one save here (fork and sanitizer costs included),
  // so the kills land all over the save rather than always before or after it.
  const auto start = std::chrono::steady_clock::now();
  std::fflush(stdout);
  const pid_t timing_child = ::fork();
  ASSERT_GE(timing_child, 0);
  if (timing_child == 0) {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::_exit(vorn::save_settings(old_record) ? 0 : 3);
  }
  int timing_status = 0;
  ASSERT_EQ(::waitpid(timing_child, &timing_status, 0), timing_child);
  ASSERT_TRUE(WIFEXITED(timing_status) && WEXITSTATUS(timing_status) == 0);
  const auto one_save = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::mt19937 random(20261216);
  std::uniform_int_distribution<long> delay(0, std::max<long>(3 * one_save.count(), 2000));

  int saw_old = 0, saw_new = 0;
  for (int round = 0; round < 60; ++round) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) save_forever(new_record, old_record);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process stopped on its own, status " << status;

    auto read = vorn::json::parse_settings_file(vorn::test::read_file(home.settings_file()));
    ASSERT_TRUE(read) << "round " << round << ": " << read.error().message();
    if (*read == old_record) {
      ++saw_old;
    } else {
      ASSERT_EQ(*read, new_record) << "round " << round;
      ++saw_new;
    }
  }
  // Both outcomes occurred, so the kills did land during the saves.
  EXPECT_GT(saw_old, 0);
  EXPECT_GT(saw_new, 0);

  // The next save clears whatever temporary files the killed saves left.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  const bool saved = vorn::save_settings(old_record).has_value();
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(saved);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(home.base())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"settings.json"}));
}

}  // namespace
