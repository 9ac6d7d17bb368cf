/*
 * Tests launching a game instance: `is_instance` deciding whether a folder holds one, and
 * `open_instance` starting a copy of the fake game with or without stored launch options. Each
 * test copies the fake game into a temporary home. `SetUp` exports the records folder and an
 * inherited mark through the process environment, which the child inherits. The test then polls
 * that folder for the per-pid record the fake game writes and waits on `Endings` for `game_ended`
 * events. `LaunchWithOptions` also puts a recording shell wrapper first on `PATH` and restores
 * `PATH` in `TearDown`.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "instance_manager/instance_manager.hpp"
#include "launch_options/options.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using vorn::test::TempHome;

// Expected cause text for errno 2. It appears when the folder, the game file or a wrapper program
// is missing.
constexpr const char* not_found = "No such file or directory (os error 2)";

// Records written by the fake game, by pid, once `count` have appeared.
std::vector<std::map<std::string, std::string>> wait_for_records(const std::string& folder, std::size_t count) {
  // A generous bound only so that a broken launch fails instead of hanging.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Rebuilt from scratch on every pass, so a record counted once is not counted twice. On timeout
  // the partial list is returned and the caller's size check fails instead of hanging.
  std::vector<std::map<std::string, std::string>> records;
  while (std::chrono::steady_clock::now() < give_up) {
    records.clear();
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".part") continue;
      std::map<std::string, std::string> fields;
      std::istringstream lines(vorn::test::read_file(entry.path()));
      for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        // The value keeps everything after the first "=". A line without "=" would give npos, and
        // npos + 1 wraps to 0, so both key and value would be the whole line. A repeated key keeps
        // its last value.
        fields[line.substr(0, eq)] = line.substr(eq + 1);
      }
      records.push_back(std::move(fields));
    }
    if (records.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return records;
}

// Counts the games that ended, as the launcher's page hears it.
class Endings {
 public:
  // The callback captures `this`, so the `Endings` must outlive every launch given this sink. The
  // lock lets it run from any thread. Any event wakes the waiters, but only `game_ended` raises
  // the count.
  vorn::games::Emit sink() {
    return [this](std::string_view event, std::string /*payload*/) {
      std::lock_guard hold(lock_);
      if (event == "game_ended") ++ended_;
      changed_.notify_all();
    };
  }
  // Waits (within a generous bound) until `count` games have ended.
  bool wait(std::size_t count) {
    std::unique_lock hold(lock_);
    // Returns false when 30 seconds pass first, so `EXPECT_TRUE(wait(n))` fails rather than
    // blocking the test run.
    return changed_.wait_for(hold, std::chrono::seconds(30), [&] { return ended_ >= count; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::size_t ended_ = 0;
};

// Fixture giving each test its own temporary home, a records folder inside it, and an `Endings` to
// hand to `open_instance`.
class Launch : public testing::Test {
 protected:
  void SetUp() override {
    records_ = home_.root() + "/records";
    fs::create_directory(records_);
    ::setenv("VORN_FAKE_GAME_RECORDS", records_.c_str(), 1);
    ::setenv("VORN_FAKE_GAME_MARK", "inherited", 1);
  }
  // Installs the built fake game under the name `is_instance` looks for, with mode 0755 so it can
  // be run, and returns the folder to pass as the instance path.
  std::string make_instance(const std::string& name) {
    const std::string folder = home_.root() + "/" + name;
    fs::create_directories(folder);
    fs::copy_file(VORN_FAKE_GAME, folder + "/subrosa.x64");
    fs::permissions(folder + "/subrosa.x64", fs::perms(0755));
    return folder;
  }
  TempHome home_;
  std::string records_;
  Endings endings_;
};

TEST_F(Launch, IsInstanceLooksOnlyForTheExecutableEntry) {
  const std::string root = home_.root();
  fs::create_directories(root + "/file");
  vorn::test::write_file(root + "/file/subrosa.x64", "");
  fs::create_directories(root + "/folder/subrosa.x64");
  fs::create_directories(root + "/link");
  fs::create_symlink(root + "/file/subrosa.x64", root + "/link/subrosa.x64");
  fs::create_directories(root + "/dangling");
  fs::create_symlink(root + "/nowhere", root + "/dangling/subrosa.x64");
  fs::create_directories(root + "/other");
  vorn::test::write_file(root + "/other/game.x64", "");
  vorn::test::write_file(root + "/plain-file", "");
  fs::create_symlink(root + "/file", root + "/linked-folder");

  // Per the expectations: a directory named `subrosa.x64`, a link to the file and a linked folder
  // all count, but a dangling link, a plain file or the executable's own path do not. The NUL case
  // must be false: cut at the NUL it would read as ".../file", which is an instance.
  const std::pair<std::string, bool> cases[] = {
      {root + "/file", true},          {root + "/file/", true},          {root + "/folder", true},
      {root + "/link", true},          {root + "/linked-folder", true},  {root + "/dangling", false},
      {root + "/other", false},        {root + "/missing", false},       {root + "/plain-file", false},
      {root + "/file/subrosa.x64", false},
      {root + "/file" + std::string("\0/other", 7), false},  // cut at the NUL it would pass
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(vorn::is_instance(path), expected) << path;

  // The empty path is looked up from our own working directory.
  const fs::path saved = fs::current_path();
  // Changes the whole process's working directory. The restore at the end is still reached after a
  // failed `EXPECT`, since `EXPECT` does not return early.
  fs::current_path(root + "/file");
  EXPECT_TRUE(vorn::is_instance(""));
  fs::current_path(root + "/other");
  EXPECT_FALSE(vorn::is_instance(""));
  fs::current_path(saved);
}

TEST_F(Launch, GameStartsInItsFolderWithOurEnvironmentAndStreams) {
  const std::string folder = make_instance("games/alpha");
  // The launcher's own handling of SIGPIPE and its blocked signals must not reach the game.
  auto* old_pipe = ::signal(SIGPIPE, SIG_IGN);
  // The test process ignores SIGPIPE and blocks SIGUSR1 before launching, so the record's
  // `sigpipe` and `blocked` fields show whether the child reset them. Both are restored after the
  // game ends.
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  // Capture starts before the launch because the game's output is echoed to our standard output
  // while it runs.
  testing::internal::CaptureStdout();
  vorn::open_instance({"alpha", 38, true, folder}, endings_.sink());
  auto records = wait_for_records(records_, 1);
  // The game writes into its log; we echo that to our standard output until it has ended.
  EXPECT_TRUE(endings_.wait(1));
  // Read only after the ending is seen, so the whole echoed output is in the capture.
  const std::string console = testing::internal::GetCapturedStdout();
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::signal(SIGPIPE, old_pipe);

  ASSERT_EQ(records.size(), 1u);
  auto& r = records[0];
  // Compared against `canonical` because the child's `getcwd` returns a resolved path, while the
  // temporary root may contain links.
  EXPECT_EQ(r["cwd"], fs::canonical(folder).string());
  EXPECT_EQ(r["argc"], "1");
  // The program is run as the folder joined with "./subrosa.x64", without resolving the folder.
  EXPECT_EQ(r["argv[0]"], folder + "/./subrosa.x64");
  EXPECT_EQ(r["sigpipe"], "default");
  EXPECT_EQ(r["blocked"], "no");
  // A process group of its own, so that Stop reaches its children and nothing of ours.
  EXPECT_NE(r["pgid"], std::to_string(::getpgrp()));
  // And the session of its watcher, so that neither our end nor our terminal's ends it.
  EXPECT_NE(r["sid"], std::to_string(::getsid(0)));
  EXPECT_EQ(r["env"], "inherited");
  EXPECT_EQ(console, "fake game console output\n");
  EXPECT_EQ(vorn::test::read_file(home_.base() + "/logs/alpha/latest.log"), "fake game console output\n");
}

TEST_F(Launch, TrailingSlashRunsTheSameProgramAndTwiceStartsTwo) {
  const std::string folder = make_instance("beta");
  // The same instance is opened once with a trailing slash and once without. Two records are
  // expected because each launch is a separate process writing under its own pid.
  vorn::open_instance({"beta", 38, false, folder + "/"}, endings_.sink());
  vorn::open_instance({"beta", 38, false, folder}, endings_.sink());
  auto records = wait_for_records(records_, 2);
  EXPECT_TRUE(endings_.wait(2));
  ASSERT_EQ(records.size(), 2u);
  std::set<std::string> programs;
  for (auto& r : records) {
    programs.insert(r["argv[0]"]);
    EXPECT_EQ(r["cwd"], fs::canonical(folder).string());
  }
  // Both `argv[0]` values were equal, so the set holds one path: the trailing slash was dropped
  // before joining.
  EXPECT_EQ(programs, (std::set<std::string>{folder + "/./subrosa.x64"}));
}

TEST_F(Launch, RelativeFolderIsTakenFromOurWorkingDirectory) {
  make_instance("rel/gamma");
  const fs::path saved = fs::current_path();
  // Only the call runs inside the changed working directory, which is restored before waiting. The
  // relative path is therefore resolved when the launch starts.
  fs::current_path(home_.root());
  vorn::open_instance({"gamma", 38, false, "rel/gamma"}, endings_.sink());
  fs::current_path(saved);
  auto records = wait_for_records(records_, 1);
  EXPECT_TRUE(endings_.wait(1));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["argv[0]"], "rel/gamma/./subrosa.x64");
  EXPECT_EQ(records[0]["cwd"], fs::canonical(home_.root() + "/rel/gamma").string());
}

TEST_F(Launch, GameThatCannotStartIsReportedOnStandardError) {
  const std::string not_executable = make_instance("delta");
  fs::permissions(not_executable + "/subrosa.x64", fs::perms(0644));
  const std::string no_game = home_.root() + "/epsilon";
  fs::create_directories(no_game);

  // Every case must fail before anything runs: a missing folder, a folder without the game, a game
  // without its execute bit, and a path whose prefix before the NUL is a real instance.
  const std::pair<std::string, std::string> cases[] = {
      {home_.root() + "/deleted", not_found},
      {no_game, not_found},
      {not_executable, "Permission denied (os error 13)"},
      {make_instance("eta") + std::string("\0/x", 3), "file name contained an unexpected NUL byte"},
  };
  for (const auto& [path, cause] : cases) {
    // Each diagnostic is captured on its own. The exact match also proves one line per failure.
    testing::internal::CaptureStderr();
    // Launched without a sink; no endings are waited for in this loop.
    vorn::open_instance({"x", 38, false, path});
    const std::string diagnostic = testing::internal::GetCapturedStderr();
    EXPECT_EQ(diagnostic, "Failed opening game: " + cause + "\n") << path;
  }
  // The launcher is still usable afterwards.
  const std::string folder = make_instance("zeta");
  vorn::open_instance({"zeta", 38, false, folder}, endings_.sink());
  // None of the failed cases wrote a record, so exactly one record here means only zeta started.
  EXPECT_EQ(wait_for_records(records_, 1).size(), 1u);
  EXPECT_TRUE(endings_.wait(1));
}

// A wrapper on PATH that records its own arguments, then runs the rest of them as a wrapper does.
class LaunchWithOptions : public Launch {
 protected:
  // The wrapper writes each of its arguments on a line to `wrapper.part`, then moves the file out
  // of the records folder so it is never read as a game record. `shift 2` drops exactly the two
  // wrapper words the tests store, then `exec` runs the game in its place.
  void SetUp() override {
    Launch::SetUp();
    bin_ = home_.root() + "/bin";
    fs::create_directories(bin_);
    vorn::test::write_file(bin_ + "/vorn-test-wrap",
                           "#!/bin/sh\n"
                           "out=\"$VORN_FAKE_GAME_RECORDS/wrapper.part\"\n"
                           "for word in \"$@\"; do printf '%s\\n' \"$word\" >> \"$out\"; done\n"
                           "mv \"$out\" \"$VORN_FAKE_GAME_RECORDS/../wrapper\"\n"
                           "shift 2\n"
                           "exec \"$@\"\n");
    fs::permissions(bin_ + "/vorn-test-wrap", fs::perms(0755));
    // If `PATH` was unset, `saved_path_` stays empty and `TearDown` sets `PATH` to that empty
    // value.
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    ::setenv("PATH", (bin_ + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }
  std::string bin_;
  std::string saved_path_;
};

TEST_F(LaunchWithOptions, TheWrapperRunsWithItsWordsThenTheGameAndItsArguments) {
  const std::string folder = make_instance("games/alpha");
  // The arguments mix both quote styles with a `$HOME` that must stay literal. The environment
  // overrides the inherited mark. The wrapper has two words, matching the script's `shift 2`.
  ASSERT_TRUE(vorn::launch_options::store_options(
                  folder, {.arguments = "-connect '127.0.0.1:27015' --name \"Zed's game\" $HOME",
                           .environment = "VORN_FAKE_GAME_MARK=from options\nOTHER=1",
                           .wrapper = "vorn-test-wrap --first 'second word'"})
                  .has_value());
  vorn::open_instance({"alpha", 38, true, folder + "/"});
  auto records = wait_for_records(records_, 1);
  ASSERT_EQ(records.size(), 1u);
  auto& r = records[0];
  EXPECT_EQ(r["cwd"], fs::canonical(folder).string());
  // Six counts the game path plus the five argument words.
  EXPECT_EQ(r["argc"], "6");
  EXPECT_EQ(r["argv[0]"], folder + "/./subrosa.x64");
  EXPECT_EQ(r["argv[1]"], "-connect");
  EXPECT_EQ(r["argv[2]"], "127.0.0.1:27015");
  EXPECT_EQ(r["argv[3]"], "--name");
  EXPECT_EQ(r["argv[4]"], "Zed's game");
  EXPECT_EQ(r["argv[5]"], "$HOME");
  EXPECT_EQ(r["env"], "from options");
  // The wrapper saw its own words, then the game path and arguments. `$@` excludes the script
  // name, so the wrapper's name is not recorded.
  EXPECT_EQ(vorn::test::read_file(home_.root() + "/wrapper"),
            "--first\nsecond word\n" + folder + "/./subrosa.x64\n-connect\n127.0.0.1:27015\n--name\nZed's game\n$HOME\n");
}

TEST_F(LaunchWithOptions, ArgumentsAndEnvironmentWithoutAWrapperGoToTheGame) {
  const std::string folder = make_instance("beta");
  ASSERT_TRUE(
      vorn::launch_options::store_options(folder, {.arguments = "a\\ b ''", .environment = "VORN_FAKE_GAME_MARK=x=y", .wrapper = ""})
          .has_value());
  vorn::open_instance({"beta", 38, true, folder});
  auto records = wait_for_records(records_, 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["argc"], "3");
  EXPECT_EQ(records[0]["argv[0]"], folder + "/./subrosa.x64");
  EXPECT_EQ(records[0]["argv[1]"], "a b");
  EXPECT_EQ(records[0]["argv[2]"], "");
  EXPECT_EQ(records[0]["env"], "x=y");
}

TEST_F(LaunchWithOptions, AWrapperOrOptionsFileThatFailsIsReportedAndNothingStarts) {
  const std::string folder = make_instance("gamma");
  // The stored wrapper names a program that is not on `PATH`. The failure names that program
  // before the OS cause.
  ASSERT_TRUE(vorn::launch_options::store_options(folder, {.arguments = "", .environment = "", .wrapper = "vorn-no-such-wrapper -x"})
                  .has_value());
  testing::internal::CaptureStderr();
  vorn::open_instance({"gamma", 38, true, folder});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed opening game: vorn-no-such-wrapper: " + std::string(not_found) + "\n");

  const std::string file = home_.home() + "/.vorn_launcher/launch_options.json";
  // Valid JSON of the wrong shape. The message is prefixed with the options file's path.
  vorn::test::write_file(file, "{\"instances\": 5}");
  testing::internal::CaptureStderr();
  vorn::open_instance({"gamma", 38, true, folder});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed opening game: " + file + ": \"instances\" is not an object\n");

  // Options written by hand that the dialog would refuse are not half applied.
  vorn::test::write_file(file, "{\"instances\": {\"" + folder +
                                   "\": {\"arguments\": \"'open\", \"environment\": \"\", \"wrapper\": \"\"}}}");
  testing::internal::CaptureStderr();
  vorn::open_instance({"gamma", 38, true, folder});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed opening game: launch options: arguments: unclosed single quote (character 1)\n");
  // None of the three refused launches ran anything, so no record was written.
  EXPECT_TRUE(fs::is_empty(records_));

  // Another instance without options still starts as it always has.
  const std::string other = make_instance("delta");
  // With the file removed no options are found, and the game runs with `argv[0]` alone.
  fs::remove(file);
  vorn::open_instance({"delta", 38, true, other});
  auto records = wait_for_records(records_, 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["argc"], "1");
}

}  // namespace
