/*
 * Checks start_process and game_start_request by running a copy of the VORN_FAKE_GAME program,
 * which writes a key=value record named after its pid into the folder in VORN_FAKE_GAME_RECORDS.
 * The Start fixture's run() starts the program, reaps it, requires exit status 0 and parses that
 * record. So every call both starts and waits. Environment variables are changed through ScopedEnv
 * for the fixture's lifetime and put back afterwards. VORN_FAKE_GAME_MARK, reported as the
 * record's "env" field, shows whether the child inherited the variable or was given a new value.
 */
#include "games/start.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using vorn::games::Placement;
using vorn::games::start_process;
using vorn::games::StartRequest;
using vorn::test::TempHome;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // The old value is copied before setenv can overwrite the storage getenv pointed into.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // Copying is deleted so that each change is put back exactly once.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // This holds the caller's pointer, not a copy, so the name must outlive the object. Every use
  // here passes a string literal.
  const char* name_;
  std::optional<std::string> old_;
};

class Start : public testing::Test {
 protected:
  void SetUp() override {
    records_ = home_.root() + "/records";
    fs::create_directory(records_);
  }
  // The record the fake game wrote, after waiting for it to end with status 0.
  std::map<std::string, std::string> run(const StartRequest& request, const Placement& placement = {}) {
    // Uses the default Placement unless the test passes one.
    auto pid = start_process(request, placement);
    EXPECT_TRUE(pid) << (pid ? "" : pid.error().message());
    if (!pid) return {};
    int status = -1;
    // Reaping here keeps finished children from piling up as zombies across tests.
    EXPECT_EQ(::waitpid(*pid, &status, 0), *pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::map<std::string, std::string> fields;
    std::istringstream lines(vorn::test::read_file(records_ + "/" + std::to_string(*pid)));
    for (std::string line; std::getline(lines, line);) {
      // A line without '=' gives npos. The whole line becomes the key, and substr(npos + 1) wraps
      // to substr(0), so the value is the whole line too.
      const auto eq = line.find('=');
      fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
  }
  std::string make_game(const std::string& folder, const std::string& name = "subrosa.x64") {
    fs::create_directories(folder);
    // Each test passes a fresh folder under its own TempHome, so the copy never meets an existing
    // file.
    fs::copy_file(VORN_FAKE_GAME, folder + "/" + name);
    fs::permissions(folder + "/" + name, fs::perms(0755));
    return folder + "/" + name;
  }
  TempHome home_;
  std::string records_;
  // home_ is declared before these members, so home_.root() is valid when they are built.
  // Destruction runs in reverse, so the variables are restored before the home goes.
  ScopedEnv records_env_{"VORN_FAKE_GAME_RECORDS", home_.root() + "/records"};
  ScopedEnv mark_{"VORN_FAKE_GAME_MARK", "inherited"};
};

TEST_F(Start, InstanceWithoutOptionsStartsAsItAlwaysHas) {
  const std::string folder = home_.root() + "/games/a";
  make_game(folder);
  const StartRequest request = vorn::games::game_start_request({"a", 38, false, folder});
  // The program is the game folder joined with "./subrosa.x64"; no arguments or environment are
  // added.
  EXPECT_EQ(request.program, folder + "/./subrosa.x64");
  EXPECT_TRUE(request.arguments.empty());
  EXPECT_TRUE(request.environment.empty());
  EXPECT_EQ(request.working_folder, folder);

  auto record = run(request);
  EXPECT_EQ(record["argc"], "1");
  EXPECT_EQ(record["argv[0]"], folder + "/./subrosa.x64");
  // Compared canonically because the child reports its resolved working folder.
  EXPECT_EQ(record["cwd"], fs::canonical(folder).string());
  EXPECT_EQ(record["env"], "inherited");
  // Without own_process_group, the child stays in the test's process group.
  EXPECT_EQ(record["pgid"], std::to_string(::getpgrp()));
}

TEST_F(Start, ArgumentsEnvironmentAndPathLookup) {
  const std::string bin = home_.root() + "/bin";
  make_game(bin, "stand-in-wrapper");
  ScopedEnv path("PATH", bin + ":/usr/bin:/bin");
  const std::string folder = home_.root() + "/work";
  fs::create_directories(folder);

  auto record = run({.program = "stand-in-wrapper",
                     .arguments = {"--flag", "two words", ""},
                     .environment = {{"VORN_FAKE_GAME_MARK", "first"}, {"VORN_FAKE_GAME_MARK", "added"}},
                     .working_folder = folder});
  EXPECT_EQ(record["argc"], "4");
  EXPECT_EQ(record["argv[0]"], "stand-in-wrapper");
  EXPECT_EQ(record["argv[1]"], "--flag");
  EXPECT_EQ(record["argv[2]"], "two words");
  // Empty arguments and arguments with spaces arrive unchanged as separate argv entries.
  EXPECT_EQ(record["argv[3]"], "");
  EXPECT_EQ(record["env"], "added");
  EXPECT_EQ(record["cwd"], fs::canonical(folder).string());
}

TEST_F(Start, OwnProcessGroupAndOutputIntoAFile) {
  const std::string game = make_game(home_.root() + "/g");
  const std::string log = home_.root() + "/out.log";
  vorn::test::write_file(log, "");
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto record = run({.program = game, .arguments = {}, .environment = {}, .working_folder = ""},
                    {.input_fd = null_fd, .output_fd = fd, .own_process_group = true});
  ::close(fd);
  ::close(null_fd);
  // A new process group, but the same session as the test.
  EXPECT_NE(record["pgid"], std::to_string(::getpgrp()));
  EXPECT_EQ(record["sid"], std::to_string(::getsid(0)));
  EXPECT_EQ(vorn::test::read_file(log), "fake game console output\n");
}

TEST_F(Start, FailuresCarryTheSystemsReason) {
  const std::string game = make_game(home_.root() + "/plain");
  fs::permissions(game, fs::perms(0644));
  // When the permission check would let the 0644 file run anyway, the Permission denied case
  // cannot happen, so the test is skipped.
  if (::access(game.c_str(), X_OK) == 0) GTEST_SKIP() << "running with the right to execute anything";
  // NUL bytes in the program or an argument, and an '=' inside a variable name, are refused with
  // fixed messages. Missing files, a missing working folder, a PATH miss and an empty program all
  // report ENOENT's text.
  const std::pair<StartRequest, std::string> cases[] = {
      {{.program = home_.root() + "/missing/subrosa.x64"}, "No such file or directory (os error 2)"},
      {{.program = game}, "Permission denied (os error 13)"},
      {{.program = "no-such-program-anywhere"}, "No such file or directory (os error 2)"},
      {{.program = game, .working_folder = home_.root() + "/gone"}, "No such file or directory (os error 2)"},
      {{.program = std::string("/bin/true\0x", 11)}, "file name contained an unexpected NUL byte"},
      {{.program = "/bin/true", .arguments = {std::string("a\0b", 3)}}, "argument contained an unexpected NUL byte"},
      {{.program = "/bin/true", .environment = {{"A=B", "c"}}}, "invalid environment variable name or value: A=B"},
      {{.program = ""}, "No such file or directory (os error 2)"},
  };
  for (const auto& [request, reason] : cases) {
    auto pid = start_process(request);
    ASSERT_FALSE(pid) << request.program;
    EXPECT_EQ(pid.error().message(), reason) << request.program;
  }
}

}  // namespace
