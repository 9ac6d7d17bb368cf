/*
 * Exercises Supervisor end to end with shell scripts as games and the watcher program at
 * VORN_WATCHER. It covers launching, the game_running, game_ended and game_start_failed events,
 * logs and echoed output, time played, stopping, renaming, forgetting, adoption by a later
 * Supervisor, and the watcher's socket protocol. Events stores emitted events under a mutex and
 * wakes waiters through a condition variable, so tests block in wait_for rather than guessing at
 * sleeps. Effects on files and processes are polled in loops bounded by patience. The Games
 * fixture gives each test a TempHome, a base folder and an append-only echo file, which the
 * Supervisor gets as its output descriptor.
 */
#include "games/supervisor.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "games/time_played.hpp"
#include "support/temp_home.hpp"
#include "watcher/protocol.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vorn::games::StartRequest;
using vorn::games::Supervisor;
using vorn::test::read_file;
using vorn::test::TempHome;
using vorn::test::write_file;

// A generous bound only so that a broken supervisor fails instead of hanging.
constexpr auto patience = std::chrono::seconds(60);

// Collects the events a supervisor emits, from whatever thread.
class Events {
 public:
  // The closure keeps a raw this, so this object must outlive every supervisor given the sink. The
  // fixture's events_ outlives the supervisors made in the test bodies. Each payload is parsed as
  // JSON on arrival.
  vorn::games::Emit sink() {
    return [this](std::string_view event, std::string payload) {
      std::lock_guard hold(lock_);
      events_.push_back({std::string(event), json::parse(payload)});
      // notify_all, because several threads may be waiting for different events.
      changed_.notify_all();
    };
  }
  // The payload of the first `event` of game `id` (any game when 0), once it has come.
  json wait_for(const std::string& event, std::uint64_t id = 0) {
    std::unique_lock hold(lock_);
    json found;
    // The predicate rescans every stored event on each wake, so events that arrived before the
    // call also count.
    changed_.wait_for(hold, patience, [&] {
      for (const auto& [name, payload] : events_) {
        // An id of 0 matches any game. launch() returns 0 on failure, so waiting on a failed
        // launch takes the first matching event of any game.
        if (name == event && (id == 0 || payload["id"] == id)) {
          found = payload;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Every payload of `event`, in the order they came.
  std::vector<json> all(const std::string& event) {
    std::lock_guard hold(lock_);
    std::vector<json> found;
    for (const auto& [name, payload] : events_) {
      if (name == event) found.push_back(payload);
    }
    return found;
  }
  std::vector<std::string> names() {
    std::lock_guard hold(lock_);
    std::vector<std::string> list;
    for (const auto& event : events_) list.push_back(event.first);
    return list;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, json>> events_;
};

// Signal 0 only probes whether the pid exists. A zombie still counts as alive.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

class Games : public testing::Test {
 protected:
  void SetUp() override {
    base_ = home_.base();
    fs::create_directories(base_);
    echo_path_ = home_.root() + "/echo";
    // Opened for appending, so the supervisor's echo adds to the file rather than overwriting it.
    echo_fd_ = ::open(echo_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  void TearDown() override { ::close(echo_fd_); }

  // A stand-in game: a shell script in a folder of its own, started as the game would be.
  StartRequest game(const std::string& name, const std::string& script) {
    const std::string folder = home_.root() + "/" + name;
    fs::create_directories(folder);
    // The script runs through /bin/sh as the game's executable; 0755 lets it be executed.
    write_file(folder + "/subrosa.x64", "#!/bin/sh\n" + script);
    fs::permissions(folder + "/subrosa.x64", fs::perms(0755));
    return vorn::games::game_start_request({name, 38, false, folder});
  }
  std::uint64_t launch(Supervisor& supervisor, const std::string& name, const StartRequest& request) {
    // The game's own folder is passed as the folder argument, next to the request.
    auto id = supervisor.launch(base_, name, request.working_folder, request, events_.sink());
    EXPECT_TRUE(id) << (id ? "" : id.error().message());
    // A failed launch yields id 0; the EXPECT above has already recorded the failure.
    return id.value_or(0);
  }

  TempHome home_;
  fs::path base_;
  std::string echo_path_;
  int echo_fd_ = -1;
  Events events_;
};

TEST_F(Games, EndedGameIsReapedLoggedEchoedAndCounted) {
  Supervisor supervisor(echo_fd_, VORN_WATCHER);
  const auto id = launch(supervisor, "alpha",
                         game("alpha", "echo $$ > pid\nfor i in $(seq 1 25); do echo \"line $i\"; done\necho oops >&2\nexit 3\n"));
  // Waits for the start, then for the end of the same game id.
  const json running = events_.wait_for("game_running", id);
  EXPECT_EQ(running["instance"], "alpha");
  const json ended = events_.wait_for("game_ended", id);
  ASSERT_FALSE(ended.is_null());
  EXPECT_EQ(ended["exit_code"], 3);
  EXPECT_TRUE(ended["signal"].is_null());
  EXPECT_EQ(ended["stopped"], false);
  ASSERT_EQ(ended["output_tail"].size(), 20u);
  EXPECT_EQ(ended["output_tail"][0], "line 7");
  EXPECT_EQ(ended["output_tail"][19], "oops");
  EXPECT_GE(ended["run_seconds"].get<double>(), 0.0);
  // Exactly these two events, in this order, for one clean run.
  EXPECT_EQ(events_.names(), (std::vector<std::string>{"game_running", "game_ended"}));

  std::string expected;
  for (int i = 1; i <= 25; ++i) expected += "line " + std::to_string(i) + "\n";
  expected += "oops\n";
  // stdout and stderr end up in one log, in the order written, and the echo file gets the same
  // bytes.
  EXPECT_EQ(read_file(base_ / "logs" / "alpha" / "latest.log"), expected);
  EXPECT_EQ(read_file(echo_path_), expected);
  EXPECT_TRUE(supervisor.running().empty());

  // No zombie: the game is reaped, so it is no child of ours any more.
  const pid_t pid = std::stoi(read_file(home_.root() + "/alpha/pid"));
  // ECHILD shows the pid is no longer a child that needs reaping.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  auto times = vorn::games::read_time_played(base_).value();
  ASSERT_TRUE(times.contains("alpha"));
  // started_at is in milliseconds and last_start in whole seconds, hence the division by 1000.
  EXPECT_EQ(times["alpha"].last_start, running["started_at"].get<std::int64_t>() / 1000);
}

TEST_F(Games, SignalsAreNamed) {
  Supervisor supervisor(echo_fd_, VORN_WATCHER);
  // The shell sends SIGSEGV to itself after one line of output.
  const auto id = launch(supervisor, "beta", game("beta", "echo before\nkill -SEGV $$\n"));
  const json ended = events_.wait_for("game_ended", id);
  // A game ended by a signal has a null exit code, plus the signal's number and name.
  EXPECT_TRUE(ended["exit_code"].is_null());
  EXPECT_EQ(ended["signal"], SIGSEGV);
  EXPECT_EQ(ended["signal_name"], "SIGSEGV");
  EXPECT_EQ(ended["output_tail"], json::array({"before"}));
}

TEST_F(Games, StartFailureIsToldWithTheSystemsReason) {
  Supervisor supervisor(echo_fd_, VORN_WATCHER);
  StartRequest request = game("gamma", "exit 0\n");
  // Without execute permission the start fails with EACCES.
  fs::permissions(request.program, fs::perms(0644));
  auto id = supervisor.launch(base_, "gamma", request.working_folder, request, events_.sink());
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(), "Permission denied (os error 13)");
  const json failed = events_.wait_for("game_start_failed");
  // The failure event carries only the instance and the reason. There is no id to wait on.
  EXPECT_EQ(failed, (json{{"instance", "gamma"}, {"reason", "Permission denied (os error 13)"}}));
  EXPECT_TRUE(supervisor.running().empty());
  // A game that never started adds no time played.
  EXPECT_FALSE(vorn::games::read_time_played(base_).value().contains("gamma"));
}

TEST_F(Games, StopAsksPolitelyAndReachesOnlyThatInstancesGroup) {
  Supervisor supervisor(echo_fd_, VORN_WATCHER);
  // The game's own child writes its pid, so the test can see it stop with the game.
  const auto polite = launch(supervisor, "delta", game("delta", "sleep 600 &\necho $! > child\nwait\n"));
  const auto other = launch(supervisor, "epsilon", game("epsilon", "exec sleep 600\n"));
  events_.wait_for("game_running", other);
  const std::string child_file = home_.root() + "/delta/child";
  const auto give_up = std::chrono::steady_clock::now() + patience;
  // Polls until the script has written the child's pid, bounded by patience.
  while (read_file(child_file).empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const pid_t child = std::stoi(read_file(child_file));
  EXPECT_EQ(supervisor.running().size(), 2u);

  // stop returns how many games it signalled; an unknown name gives 0.
  EXPECT_EQ(supervisor.stop("no such instance"), 0u);
  EXPECT_EQ(supervisor.stop("delta"), 1u);
  const json ended = events_.wait_for("game_ended", polite);
  EXPECT_EQ(ended["signal_name"], "SIGTERM");
  EXPECT_EQ(ended["stopped"], true);
  // The child shares the game's process group, so the stop must reach it too.
  while (alive(child) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(alive(child));

  // The other instance's game was not touched.
  ASSERT_EQ(supervisor.running().size(), 1u);
  EXPECT_EQ(supervisor.running()[0].instance, "epsilon");
  EXPECT_EQ(supervisor.stop("epsilon"), 1u);
  EXPECT_EQ(events_.wait_for("game_ended", other)["signal_name"], "SIGTERM");
}

TEST_F(Games, StopEndsAGameThatIgnoresThePoliteSignal) {
  Supervisor supervisor(echo_fd_, VORN_WATCHER);
  const auto id = launch(supervisor, "zeta", game("zeta", "trap '' TERM\necho ready\nwhile :; do sleep 1; done\n"));
  const auto give_up = std::chrono::steady_clock::now() + patience;
  // Waits for "ready" in the log, which guarantees the trap is set before stop is called.
  while (read_file(base_ / "logs" / "zeta" / "latest.log").empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // After 300 ms of grace the deaf game is killed with SIGKILL.
  EXPECT_EQ(supervisor.stop("zeta", std::chrono::milliseconds(300)), 1u);
  const json ended = events_.wait_for("game_ended", id);
  EXPECT_EQ(ended["signal_name"], "SIGKILL");
  EXPECT_EQ(ended["stopped"], true);
}

TEST_F(Games, ClosingTheLauncherLeavesTheGameToItsWatcherWhichCountsItToTheEnd) {
  {
    Supervisor supervisor(echo_fd_, VORN_WATCHER);
    launch(supervisor, "eta", game("eta", "sleep 2.2\necho done\n"));
  }  // the launcher has gone; the game runs on
  const fs::path log = base_ / "logs" / "eta" / "latest.log";
  const auto give_up = std::chrono::steady_clock::now() + patience;
  auto counted = [&] {
    auto times = vorn::games::read_time_played(base_);
    // Reports total_seconds only once no run is still open (runs is empty), otherwise 0. The
    // 2.2-second sleep is expected to count as 2.
    return times && times->contains("eta") && times->at("eta").runs.empty() ? times->at("eta").total_seconds : 0;
  };
  while (counted() == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(counted(), 2u);
  EXPECT_EQ(read_file(log), "done\n");
}

// The reading end is closed at once, so writes to the echo descriptor fail.
TEST_F(Games, ClosedOutputNeitherBlocksNorEndsTheGame) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);  // nobody reads our output any more
  Supervisor supervisor(ends[1], VORN_WATCHER);
  const auto id = launch(supervisor, "theta", game("theta", "echo one\necho two\nexit 0\n"));
  const json ended = events_.wait_for("game_ended", id);
  ::close(ends[1]);
  EXPECT_EQ(ended["exit_code"], 0);
  // The log still receives all the output even though the echo cannot be delivered.
  EXPECT_EQ(read_file(base_ / "logs" / "theta" / "latest.log"), "one\ntwo\n");
}

TEST_F(Games, TwoLaunchesAreTwoGames) {
  Supervisor supervisor(echo_fd_, VORN_WATCHER);
  const StartRequest request = game("iota", "exec sleep 600\n");
  const auto first = launch(supervisor, "iota", request);
  // The same name and request give two separate games with distinct ids; stopping by name reaches
  // both.
  const auto second = launch(supervisor, "iota", request);
  EXPECT_NE(first, second);
  EXPECT_EQ(supervisor.running().size(), 2u);
  EXPECT_EQ(supervisor.stop("iota"), 2u);
  events_.wait_for("game_ended", first);
  events_.wait_for("game_ended", second);
  EXPECT_TRUE(supervisor.running().empty());
}

TEST_F(Games, RenameCarriesRunningGameTimeAndLogsOverStaleRecords) {
  Supervisor supervisor(echo_fd_, VORN_WATCHER);
  // What an instance no longer listed left under the new name.
  ASSERT_TRUE(vorn::games::add_time_played(base_, "lambda", 5000));
  fs::create_directories(base_ / "logs" / "lambda");
  write_file(base_ / "logs" / "lambda" / "latest.log", "a stranger's game\n");
  ASSERT_TRUE(vorn::games::add_time_played(base_, "kappa", 100));
  const auto id = launch(supervisor, "kappa", game("kappa", "echo before\nsleep 1\necho after\nexec sleep 600\n"));
  events_.wait_for("game_running", id);

  // The rename moves the running game, its time and its logs to "lambda" and drops the stale
  // records there.
  ASSERT_TRUE(supervisor.rename_instance(base_, "kappa", "lambda"));
  ASSERT_EQ(supervisor.running().size(), 1u);
  EXPECT_EQ(supervisor.running()[0].instance, "lambda");
  // The old name's log folder is gone; the game's log now lives under the new name.
  EXPECT_FALSE(fs::exists(base_ / "logs" / "kappa"));
  // The game goes on writing into its log, which moved with the name.
  const fs::path log = base_ / "logs" / "lambda" / "latest.log";
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (read_file(log) != "before\nafter\n" && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(read_file(log), "before\nafter\n");
  // After the rename, the old name finds no game.
  EXPECT_EQ(supervisor.stop("kappa"), 0u);
  EXPECT_EQ(supervisor.stop("lambda"), 1u);
  const json ended = events_.wait_for("game_ended", id);
  EXPECT_EQ(ended["instance"], "lambda");
  const auto times = vorn::games::read_time_played(base_).value();
  EXPECT_FALSE(times.contains("kappa"));
  // The stale 5000 seconds are dropped. kappa's 100 plus at least one second of running make at
  // least 101.
  EXPECT_GE(times.at("lambda").total_seconds, 101u);
  EXPECT_LT(times.at("lambda").total_seconds, 5000u);
}

}  // namespace

namespace {

// The condition is checked first, then every 20 ms. The result is false once the deadline has
// passed without the condition holding.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds within = patience) {
  const auto give_up = std::chrono::steady_clock::now() + within;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Returns 0 when the file stays empty or does not parse, so callers assert a positive pid.
pid_t pid_in(const std::string& file) {
  pid_t pid = 0;
  eventually([&] { return !read_file(file).empty(); });
  try {
    pid = std::stoi(read_file(file));
  } catch (const std::exception&) {
  }
  return pid;
}

std::size_t entries_in(const std::string& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

std::uint64_t bytes_on_disk(const fs::path& path) {
  struct stat about {};
  // st_blocks counts 512-byte units of allocated space, so holes in a sparse file are not
  // included.
  return ::stat(path.c_str(), &about) == 0 ? static_cast<std::uint64_t>(about.st_blocks) * 512U : 0;
}

// A pipe that nobody reads: what is written into it soon blocks.
struct UnreadOutput {
  int ends[2] = {-1, -1};
  UnreadOutput() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
  ~UnreadOutput() {
    ::close(ends[0]);
    ::close(ends[1]);
  }
};

}  // namespace

TEST_F(Games, StopEndsAFloodingGameThatIgnoresThePoliteSignalWhateverReadsOurOutput) {
  UnreadOutput unread;
  Supervisor supervisor(unread.ends[1], VORN_WATCHER);
  const auto id = launch(supervisor, "flood",
                         game("flood", "trap '' TERM\necho $$ > pid\n"
                                       "line=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n"
                                       "while :; do echo $line$line$line$line$line$line$line$line; done\n"));
  const pid_t game_pid = pid_in(home_.root() + "/flood/pid");
  ASSERT_GT(game_pid, 0);
  // Gives the flood time to fill the pipe, so the echo is blocked when stop is called.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the echo is stuck by now
  const auto asked = std::chrono::steady_clock::now();
  // Grace is 500 ms. The check below allows 2 seconds beyond that, so the kill must not wait on
  // the blocked echo.
  EXPECT_EQ(supervisor.stop("flood", std::chrono::milliseconds(500)), 1u);
  const json ended = events_.wait_for("game_ended", id);
  EXPECT_EQ(ended["signal_name"], "SIGKILL");
  EXPECT_EQ(ended["stopped"], true);
  EXPECT_FALSE(alive(game_pid));
  // The grace and its forceful signal are the watcher's, not held up by our echo.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500) + std::chrono::seconds(2));
}

TEST_F(Games, AGameThatWroteMuchAndEndedIsReportedAndLeavesNoZombieWithAnUnreadOutput) {
  UnreadOutput unread;
  Supervisor supervisor(unread.ends[1], VORN_WATCHER);
  // 200000 bytes is more than a default Linux pipe holds (64 KiB), so the echo blocks while the
  // game still ends.
  const auto id = launch(supervisor, "much", game("much", "head -c 200000 /dev/zero | tr '\\0' 'y'\necho\necho last\n"));
  const json ended = events_.wait_for("game_ended", id);
  EXPECT_EQ(ended["exit_code"], 0);
  EXPECT_EQ(ended["output_tail"].back(), "last");
  EXPECT_TRUE(supervisor.running().empty());
  // No child of ours is left to reap: the game was never ours, its watcher's first process is gone.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(Games, AGameRunsUntilTheLastOfItsProcessesAndStopReachesThoseLeftBehind) {
  Supervisor supervisor(echo_fd_, VORN_WATCHER);
  // The first process leaves at once; what it started stays, deaf to the polite signal, and
  // one child leaves its process group and session too.
  const auto id = launch(supervisor, "fork",
                         game("fork", "(trap '' TERM; exec sleep 600) &\necho $! > child\n"
                                      "setsid sh -c 'echo $$ > away; exec sleep 600' &\nexit 0\n"));
  const pid_t child = pid_in(home_.root() + "/fork/child");
  const pid_t away = pid_in(home_.root() + "/fork/away");
  ASSERT_GT(child, 0);
  ASSERT_GT(away, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // After the first process exits, the game still counts as running because its processes live on.
  ASSERT_EQ(supervisor.running().size(), 1u) << "still running: its processes live on";
  EXPECT_EQ(events_.names(), (std::vector<std::string>{"game_running"}));

  EXPECT_EQ(supervisor.stop("fork", std::chrono::milliseconds(300)), 1u);
  const json ended = events_.wait_for("game_ended", id);
  // exit_code reports how the first process ended, even though the stop ended the rest.
  EXPECT_EQ(ended["exit_code"], 0);  // how the first process ended
  EXPECT_EQ(ended["stopped"], true);
  // Both the TERM-deaf child and the one in its own session must be gone within 5 seconds.
  EXPECT_TRUE(eventually([&] { return !alive(child) && !alive(away); }, std::chrono::seconds(5)));
}

TEST_F(Games, AForkAndExitWrapperCountsAsRunningUntilItsChildEndsAndItsTimeIsCounted) {
  Supervisor supervisor(echo_fd_, VORN_WATCHER);
  // The script starts sleep in the background and exits at once, like a wrapper that forks and
  // leaves.
  const auto id = launch(supervisor, "wrapped", game("wrapped", "sleep 1.6 &\nexit 0\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(supervisor.running().size(), 1u);
  const json ended = events_.wait_for("game_ended", id);
  // The game ends only with the 1.6-second sleep; time played is expected to be 2 whole seconds.
  EXPECT_GE(ended["run_seconds"].get<double>(), 1.5);
  EXPECT_EQ(vorn::games::read_time_played(base_).value().at("wrapped").total_seconds, 2u);
}

TEST_F(Games, AWatcherToldToGoSavesTheTimeAtOnceAndWatchesOn) {
  Supervisor supervisor(echo_fd_, VORN_WATCHER);
  const auto id = launch(supervisor, "told", game("told", "echo $$ > pid\nexec sleep 600\n"));
  const pid_t game_pid = pid_in(home_.root() + "/told/pid");
  const auto watcher = [&]() -> pid_t {
    // In /proc/PID/stat the parent pid follows ") S " after the command name. For "123 (sleep) S
    // 456 ..." the last ')' plus 4 lands on "456", and stoi stops at the space. The game's parent
    // is its watcher.
    std::string stat = read_file("/proc/" + std::to_string(game_pid) + "/stat");
    return std::stoi(stat.substr(stat.rfind(')') + 4));
  }();
  // Waits long enough for the stored time to reach the 2 seconds checked below.
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  // Each of these signals makes the watcher store the time so far without ending the game or
  // itself.
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) ASSERT_EQ(::kill(watcher, signal), 0);
  EXPECT_TRUE(eventually([&] {
    auto times = vorn::games::read_time_played(base_);
    return times && times->contains("told") && times->at("told").total_seconds >= 2;
  }, std::chrono::seconds(5)));
  EXPECT_TRUE(alive(game_pid));
  EXPECT_EQ(supervisor.running().size(), 1u);
  EXPECT_EQ(supervisor.stop("told"), 1u);
  events_.wait_for("game_ended", id);
}

TEST_F(Games, DeletingAnInstanceWhileItsGameRunsForgetsWhatTheGameWouldStillAdd) {
  Supervisor supervisor(echo_fd_, VORN_WATCHER);
  ASSERT_TRUE(vorn::games::add_time_played(base_, "gone", 360000));
  const auto id = launch(supervisor, "gone", game("gone", "sleep 1.2\n"));
  events_.wait_for("game_running", id);
  // Forgetting the name while the game runs drops its 360000 stored seconds, and the time the run
  // would still add is not recorded either.
  ASSERT_TRUE(supervisor.forget_instance(base_, "gone"));
  events_.wait_for("game_ended", id);
  EXPECT_FALSE(vorn::games::read_time_played(base_).value().contains("gone"));
}

TEST_F(Games, TheGameSeesOnlyItsStandardDescriptors) {
  // Left open without close-on-exec, as libraries do.
  const std::string marker = home_.root() + "/leaked-descriptor";
  // No O_CLOEXEC, so without further care this descriptor would pass into the game.
  const int leaked = ::open(marker.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(leaked, 0);
  Supervisor supervisor(echo_fd_, VORN_WATCHER);
  const auto id = launch(supervisor, "fds", game("fds", "exec ls -l /proc/self/fd\n"));
  const json ended = events_.wait_for("game_ended", id);
  ::close(leaked);
  const std::string listing = read_file(base_ / "logs" / "fds" / "latest.log");
  EXPECT_EQ(listing.find("leaked-descriptor"), std::string::npos) << listing;
  // The watcher's sockets must not reach the game either.
  EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
  // 0, 1 and 2, and the folder ls reads to list them.
  std::size_t entries = 0;
  // Counts the " -> " links in ls -l: descriptors 0, 1 and 2 plus the one ls opened to read
  // /proc/self/fd make 4.
  for (std::size_t at = listing.find(" -> "); at != std::string::npos; at = listing.find(" -> ", at + 1)) ++entries;
  EXPECT_EQ(entries, 4u) << listing;
}

TEST_F(Games, AFloodOfOutputLeavesALogOfAtMost64MiBWithItsStartItsEndAndAMark) {
  Supervisor supervisor(echo_fd_, VORN_WATCHER);
  const auto id = launch(supervisor, "big",
                         game("big", "echo first line\nhead -c 300000000 /dev/zero | tr '\\0' 'z'\necho\necho last line\n"));
  const json ended = events_.wait_for("game_ended", id);
  EXPECT_EQ(ended["exit_code"], 0);
  const fs::path log = base_ / "logs" / "big" / "latest.log";
  // 64U << 20 is 67108864 bytes of allocated space.
  EXPECT_LE(bytes_on_disk(log), 64U << 20);
  std::ifstream in(log, std::ios::binary);
  std::string start(16, '\0');
  in.read(start.data(), 16);
  // "first line\n" is 11 bytes, so the first 16 are it plus five 'z'.
  EXPECT_EQ(start, "first line\nzzzzz");
  EXPECT_EQ(ended["output_tail"].back(), "last line");
  const std::string marker = "output left out here";
  // The mark must lie within the first 32 MiB plus 4096 bytes (33558528 bytes).
  std::string head((32U << 20) + 4096, '\0');
  in.seekg(0);
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  EXPECT_NE(head.find(marker), std::string::npos);
}

TEST_F(Games, ALaterLauncherFindsTheRunningGamesAndStopsThemButNoLeftoverOfADeadWatcher) {
  std::uint64_t first_id = 0;
  Supervisor first(echo_fd_, VORN_WATCHER);
  first_id = launch(first, "found", game("found", "exec sleep 600\n"));
  events_.wait_for("game_running", first_id);
  // A socket nobody listens on any more, as a watcher killed outright leaves it.
  const std::string stale = (base_ / "watchers" / "0123456789abcdef0123456789abcdef.socket").string();
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf keeps the copy within sun_path and always ends it with a NUL.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", stale.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  // The rename happens before adoption, so the later supervisor must learn the new name.
  ASSERT_TRUE(first.rename_instance(base_, "found", "renamed"));

  Events later_events;
  Supervisor later(echo_fd_, VORN_WATCHER);
  // adopt returns how many running games it picked up; a second call finds none new.
  EXPECT_EQ(later.adopt(base_, later_events.sink()), 1u);
  EXPECT_EQ(later.adopt(base_, later_events.sink()), 0u);  // already followed
  ASSERT_EQ(later.running().size(), 1u);
  EXPECT_EQ(later.running()[0].instance, "renamed");  // the name it has now, not the one it started with
  // The adopted game keeps the run_id the first supervisor gave it.
  EXPECT_EQ(later.running()[0].run_id, first.running()[0].run_id);
  // Adoption removes the socket nobody listens on.
  EXPECT_FALSE(fs::exists(stale));

  EXPECT_EQ(later.stop("renamed", std::chrono::milliseconds(300)), 1u);
  const json ended = later_events.wait_for("game_ended");
  EXPECT_EQ(ended["instance"], "renamed");
  EXPECT_EQ(ended["stopped"], true);
  events_.wait_for("game_ended", first_id);
  EXPECT_TRUE(later.running().empty());
  // Once the game has ended, no socket is left in the watchers folder.
  EXPECT_EQ(entries_in(base_ / "watchers"), 0u);
}

TEST_F(Games, AHomeTooDeepForASocketAddressStillFindsAndStopsItsGames) {
  fs::path deep = home_.root();
  // Three levels of 50 characters push the socket path past the 108 bytes a Linux sun_path holds,
  // which the assert below confirms.
  for (int level = 0; level < 3; ++level) deep /= std::string(50, 'd');
  const fs::path base = deep / ".vorn_launcher";
  fs::create_directories(base);
  ASSERT_GT((base / "watchers" / "0123456789abcdef0123456789abcdef.socket").string().size(), 108u);
  Supervisor first(echo_fd_, VORN_WATCHER);
  const StartRequest request = game("deep", "exec sleep 600\n");
  auto id = first.launch(base, "deep", request.working_folder, request, events_.sink());
  ASSERT_TRUE(id) << id.error().message();
  Events later_events;
  Supervisor later(echo_fd_, VORN_WATCHER);
  EXPECT_EQ(later.adopt(base, later_events.sink()), 1u);
  EXPECT_EQ(later.stop("deep", std::chrono::milliseconds(300)), 1u);
  EXPECT_EQ(later_events.wait_for("game_ended")["stopped"], true);
  events_.wait_for("game_ended", *id);
}

TEST_F(Games, AWatcherAnswersOnlyStatusAndStopAndRefusesTheRestWithoutChange) {
  Supervisor supervisor(echo_fd_, VORN_WATCHER);
  const auto id = launch(supervisor, "asked", game("asked", "exec sleep 600\n"));
  events_.wait_for("game_running", id);
  const std::string socket_name = supervisor.running()[0].run_id + ".socket";
  auto folder = vorn::watcher::open_socket_folder(base_, false);
  ASSERT_TRUE(folder);
  struct stat about {};
  ASSERT_EQ(::fstat(folder->get(), &about), 0);
  // The socket folder is only accessible to its owner.
  EXPECT_EQ(about.st_mode & 0777, 0700u);

  // Each line is refused: text that does not parse, an unknown request, a negative grace, a stop
  // without grace_ms, a JSON array, and a status with an extra key.
  for (const std::string& said : {std::string("nonsense"), std::string("{\"request\": \"kill\"}"),
                                  std::string("{\"request\": \"stop\", \"grace_ms\": -1}"),
                                  std::string("{\"request\": \"stop\"}"), std::string("[1,2]"),
                                  std::string("{\"request\": \"status\", \"and\": \"more\"}")}) {
    SCOPED_TRACE(said);
    auto peer = vorn::watcher::connect_in(folder->get(), base_ / "watchers", socket_name);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(vorn::watcher::send_line(peer->get(), said, std::chrono::seconds(1)));
    char answer[4096] = {};
    const ssize_t n = ::recv(peer->get(), answer, sizeof answer - 1, 0);
    ASSERT_GT(n, 0);
    // n - 1 drops the answer's last byte, taken as the line's newline. The whole answer is
    // expected to arrive in one recv.
    auto message = vorn::watcher::parse_message(std::string_view(answer, static_cast<std::size_t>(n - 1)));
    ASSERT_TRUE(message) << answer;
    EXPECT_TRUE(std::holds_alternative<vorn::watcher::Refused>(*message)) << answer;
  }
  // A line without end that outgrows the limit is refused, and the peer is let go.
  {
    auto peer = vorn::watcher::connect_in(folder->get(), base_ / "watchers", socket_name);
    ASSERT_TRUE(peer);
    // max_line + 10 bytes with no newline exceed the watcher's line limit.
    const std::string flood(vorn::watcher::max_line + 10, 'x');
    ::send(peer->get(), flood.data(), flood.size(), MSG_NOSIGNAL);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // None of the refused requests stopped the game or produced an event.
  EXPECT_EQ(supervisor.running().size(), 1u);
  EXPECT_EQ(events_.names(), (std::vector<std::string>{"game_running"}));
  EXPECT_EQ(supervisor.stop("asked"), 1u);
  events_.wait_for("game_ended", id);
}

// Many starts and stops of hostile games leave the launcher as it was: no zombie, no descriptor
// and no thread more, and every end told exactly once.
TEST_F(Games, TwoHundredStartsAndStopsLeaveNothingBehind) {
  // Seven scripts that flood text or binary output, ignore TERM, fork and exit, leave the session,
  // exit at once, or write one very long line.
  const StartRequest hostile[] = {
      game("s-flood", "while :; do echo flood flood flood flood flood; done\n"),
      game("s-binary", "while :; do head -c 4096 /dev/urandom; done\n"),
      game("s-deaf", "trap '' TERM\nwhile :; do sleep 1; done\n"),
      game("s-fork", "sleep 600 &\nexit 0\n"),
      game("s-setsid", "setsid sleep 600 &\nexec sleep 600\n"),
      game("s-quick", "exit 4\n"),
      game("s-longline", "head -c 1000000 /dev/zero | tr '\\0' 'L'\nexec sleep 600\n"),
  };
  // Entries in /proc/self/fd and /proc/self/task count this process's descriptors and threads.
  auto count = [](const char* folder) { return entries_in(std::string("/proc/self/") + folder); };
  UnreadOutput unread;
  std::size_t fds_before = 0;
  std::size_t threads_before = 0;
  {
    Supervisor supervisor(unread.ends[1], VORN_WATCHER);
    // Counted after the supervisor is built, so its own descriptors and threads are part of the
    // baseline.
    fds_before = count("fd");
    threads_before = count("task");
    std::vector<std::uint64_t> ids;
    constexpr int rounds = 200;
    constexpr int at_once = 10;
    // 200 launches in 20 batches of 10. (round + i) % 7 walks through the scripts in turn.
    for (int round = 0; round < rounds; round += at_once) {
      std::vector<std::uint64_t> batch;
      for (int i = 0; i < at_once; ++i) {
        const StartRequest& request = hostile[(round + i) % std::size(hostile)];
        const std::string name = fs::path(request.working_folder).filename();
        batch.push_back(launch(supervisor, name, request));
      }
      // Every name is stopped with 50 ms of grace, including names with no game in this batch.
      for (const StartRequest& request : hostile) {
        supervisor.stop(fs::path(request.working_folder).filename(), std::chrono::milliseconds(50));
      }
      for (const auto id : batch) events_.wait_for("game_ended", id);
      ids.insert(ids.end(), batch.begin(), batch.end());
    }
    EXPECT_TRUE(supervisor.running().empty());
    std::map<std::uint64_t, int> ends;
    for (const auto id : ids) ends[id] = 0;
    // Each launched id must have exactly one game_ended event.
    for (const json& ended : events_.all("game_ended")) ++ends[ended["id"].get<std::uint64_t>()];
    for (const auto& [id, told] : ends) EXPECT_EQ(told, 1) << "game " << id;
    // Threads may take a moment to exit, so their count is polled for up to 10 seconds.
    EXPECT_TRUE(eventually([&] { return count("task") <= threads_before; }, std::chrono::seconds(10)))
        << count("task") << " threads, " << threads_before << " before";
    EXPECT_EQ(count("fd"), fds_before);
  }
  // After the supervisor is destroyed, the test process has no child left to reap.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}
