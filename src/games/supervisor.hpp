#pragma once

// The life of every game the launcher starts: its start in a process group of its own with its
// output going into the instance's log, a follower that echoes that log to our standard output
// and reaps the game when it ends, Stop, and the time played.
//
// Events (payloads are JSON objects):
//   game_running      {"id", "instance", "started_at" (ms since the epoch)}
//   game_start_failed {"instance", "reason"}
//   game_ended        {"id", "instance", "exit_code" (or null), "signal" (or null), "signal_name"
//                      (or null), "run_seconds", "stopped" (true after Stop), "output_tail" (the
//                      last lines of the log)}

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "games/start.hpp"

namespace vorn::games {

using Emit = std::function<void(std::string_view event, std::string payload_json)>;

struct RunningGame {
  std::uint64_t id = 0;
  std::string instance;
  std::int64_t started_at_ms = 0;
  pid_t pid = 0;
};

inline constexpr std::size_t output_tail_lines = 20;

class Supervisor {
 public:
  // `echo_fd` is where the games' output is echoed while we run: our standard output.
  explicit Supervisor(int echo_fd = 1);
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;
  ~Supervisor();

  // Starts `request` as a game of `instance_name` with its log under `base`, and follows it on a
  // thread of its own. Tells `emit` that it runs, or that and why it could not start; `emit`
  // later hears that it ended, from the follower's thread. Gives the game's id, or the reason.
  Result<std::uint64_t> launch(const std::filesystem::path& base, const std::string& instance_name,
                               const StartRequest& request, Emit emit);

  // The games of ours that have not ended, oldest first.
  [[nodiscard]] std::vector<RunningGame> running() const;

  // Asks every running game of the instance to stop (SIGTERM to its process group), and ends it
  // (SIGKILL) if it still runs after `grace`. Reaches only groups that we started and have not
  // reaped. Gives how many games were asked.
  std::size_t stop(const std::string& instance_name, std::chrono::milliseconds grace = std::chrono::seconds(10));

  // The launcher is closing: the games go on, and their time so far is counted now.
  void launcher_closing();

  // The instance `from` is now called `to`: its running games (their Stop and the time they
  // will add), its time played and its logs under `base` follow the new name.
  Result<void> rename_instance(const std::filesystem::path& base, const std::string& from, const std::string& to);

  // The instance was deleted: its time played and logs under `base` go.
  Result<void> forget_instance(const std::filesystem::path& base, const std::string& instance_name);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The launcher's one supervisor.
Supervisor& supervisor();

}  // namespace vorn::games
