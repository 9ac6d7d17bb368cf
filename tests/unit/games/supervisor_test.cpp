#include "games/supervisor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "games/time_played.hpp"
#include "support/temp_home.hpp"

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
  vorn::games::Emit sink() {
    return [this](std::string_view event, std::string payload) {
      std::lock_guard hold(lock_);
      events_.push_back({std::string(event), json::parse(payload)});
      changed_.notify_all();
    };
  }
  // The payload of the first `event` of game `id` (any game when 0), once it has come.
  json wait_for(const std::string& event, std::uint64_t id = 0) {
    std::unique_lock hold(lock_);
    json found;
    changed_.wait_for(hold, patience, [&] {
      for (const auto& [name, payload] : events_) {
        if (name == event && (id == 0 || payload["id"] == id)) {
          found = payload;
          return true;
        }
      }
      return false;
    });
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

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

class Games : public testing::Test {
 protected:
  void SetUp() override {
    base_ = home_.base();
    fs::create_directories(base_);
    echo_path_ = home_.root() + "/echo";
    echo_fd_ = ::open(echo_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  void TearDown() override { ::close(echo_fd_); }

  // A stand-in game: a shell script in a folder of its own, started as the game would be.
  StartRequest game(const std::string& name, const std::string& script) {
    const std::string folder = home_.root() + "/" + name;
    fs::create_directories(folder);
    write_file(folder + "/subrosa.x64", "#!/bin/sh\n" + script);
    fs::permissions(folder + "/subrosa.x64", fs::perms(0755));
    return vorn::games::game_start_request({name, 38, false, folder});
  }
  std::uint64_t launch(Supervisor& supervisor, const std::string& name, const StartRequest& request) {
    auto id = supervisor.launch(base_, name, request.working_folder, request, events_.sink());
    EXPECT_TRUE(id) << (id ? "" : id.error().message());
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
  EXPECT_EQ(events_.names(), (std::vector<std::string>{"game_running", "game_ended"}));

  std::string expected;
  for (int i = 1; i <= 25; ++i) expected += "line " + std::to_string(i) + "\n";
  expected += "oops\n";
  EXPECT_EQ(read_file(base_ / "logs" / "alpha" / "latest.log"), expected);
  EXPECT_EQ(read_file(echo_path_), expected);
  EXPECT_TRUE(supervisor.running().empty());

  // No zombie: the game is reaped, so it is no child of ours any more.
  const pid_t pid = std::stoi(read_file(home_.root() + "/alpha/pid"));
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  auto times = vorn::games::read_time_played(base_).value();
  ASSERT_TRUE(times.contains("alpha"));
  EXPECT_EQ(times["alpha"].last_start, running["started_at"].get<std::int64_t>() / 1000);
}

TEST_F(Games, SignalsAreNamed) {
  Supervisor supervisor(echo_fd_, VORN_WATCHER);
  const auto id = launch(supervisor, "beta", game("beta", "echo before\nkill -SEGV $$\n"));
  const json ended = events_.wait_for("game_ended", id);
  EXPECT_TRUE(ended["exit_code"].is_null());
  EXPECT_EQ(ended["signal"], SIGSEGV);
  EXPECT_EQ(ended["signal_name"], "SIGSEGV");
  EXPECT_EQ(ended["output_tail"], json::array({"before"}));
}

TEST_F(Games, StartFailureIsToldWithTheSystemsReason) {
  Supervisor supervisor(echo_fd_, VORN_WATCHER);
  StartRequest request = game("gamma", "exit 0\n");
  fs::permissions(request.program, fs::perms(0644));
  auto id = supervisor.launch(base_, "gamma", request.working_folder, request, events_.sink());
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(), "Permission denied (os error 13)");
  const json failed = events_.wait_for("game_start_failed");
  EXPECT_EQ(failed, (json{{"instance", "gamma"}, {"reason", "Permission denied (os error 13)"}}));
  EXPECT_TRUE(supervisor.running().empty());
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
  while (read_file(child_file).empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const pid_t child = std::stoi(read_file(child_file));
  EXPECT_EQ(supervisor.running().size(), 2u);

  EXPECT_EQ(supervisor.stop("no such instance"), 0u);
  EXPECT_EQ(supervisor.stop("delta"), 1u);
  const json ended = events_.wait_for("game_ended", polite);
  EXPECT_EQ(ended["signal_name"], "SIGTERM");
  EXPECT_EQ(ended["stopped"], true);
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
  while (read_file(base_ / "logs" / "zeta" / "latest.log").empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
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
    return times && times->contains("eta") && times->at("eta").runs.empty() ? times->at("eta").total_seconds : 0;
  };
  while (counted() == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(counted(), 2u);
  EXPECT_EQ(read_file(log), "done\n");
}

TEST_F(Games, ClosedOutputNeitherBlocksNorEndsTheGame) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);  // nobody reads our output any more
  Supervisor supervisor(ends[1], VORN_WATCHER);
  const auto id = launch(supervisor, "theta", game("theta", "echo one\necho two\nexit 0\n"));
  const json ended = events_.wait_for("game_ended", id);
  ::close(ends[1]);
  EXPECT_EQ(ended["exit_code"], 0);
  EXPECT_EQ(read_file(base_ / "logs" / "theta" / "latest.log"), "one\ntwo\n");
}

TEST_F(Games, TwoLaunchesAreTwoGames) {
  Supervisor supervisor(echo_fd_, VORN_WATCHER);
  const StartRequest request = game("iota", "exec sleep 600\n");
  const auto first = launch(supervisor, "iota", request);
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

  ASSERT_TRUE(supervisor.rename_instance(base_, "kappa", "lambda"));
  ASSERT_EQ(supervisor.running().size(), 1u);
  EXPECT_EQ(supervisor.running()[0].instance, "lambda");
  EXPECT_FALSE(fs::exists(base_ / "logs" / "kappa"));
  // The game goes on writing into its log, which moved with the name.
  const fs::path log = base_ / "logs" / "lambda" / "latest.log";
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (read_file(log) != "before\nafter\n" && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(read_file(log), "before\nafter\n");
  EXPECT_EQ(supervisor.stop("kappa"), 0u);
  EXPECT_EQ(supervisor.stop("lambda"), 1u);
  const json ended = events_.wait_for("game_ended", id);
  EXPECT_EQ(ended["instance"], "lambda");
  const auto times = vorn::games::read_time_played(base_).value();
  EXPECT_FALSE(times.contains("kappa"));
  EXPECT_GE(times.at("lambda").total_seconds, 101u);
  EXPECT_LT(times.at("lambda").total_seconds, 5000u);
}

}  // namespace
