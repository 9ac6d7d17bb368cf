#pragma once

// The launcher's side of the games it runs. Every game runs under a watcher process of its own
// (src/watcher), which outlives the launcher; this is the watchers' client. It starts games
// through watchers, finds the watchers of games that already run (through the base folder, so
// that every launcher of that folder sees the same games), follows each to its end, asks them
// to stop, and echoes their output to our standard output while we run.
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
  pid_t pid = 0;  // the game's first process
  std::string run_id;
};

inline constexpr std::size_t output_tail_lines = 20;

// The watcher program installed beside us: <our folder>/vorn-watcher in a build tree, or
// <prefix>/libexec/vorn-launcher/vorn-watcher once installed; an absolute path in VORN_WATCHER
// comes first.
std::filesystem::path installed_watcher();

class Supervisor {
 public:
  // `echo_fd` is where the games' output is echoed while we run: our standard output.
  explicit Supervisor(int echo_fd = 1, std::filesystem::path watcher_program = installed_watcher());
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;
  ~Supervisor();

  // Starts `request` as a game of `instance_name` (whose folder is `instance_path`) under a
  // watcher, with its log and time under `base`. Tells `emit` that it runs, or that and why it
  // could not start; `emit` later hears that it ended. Gives the game's id, or the reason.
  Result<std::uint64_t> launch(const std::filesystem::path& base, const std::string& instance_name,
                               const std::string& instance_path, const StartRequest& request, Emit emit);

  // Takes on the games whose watchers run under `base` and that we do not follow yet, for
  // example those started before we were; `emit` hears their ends. Leftovers of watchers that
  // are gone are removed. Gives how many were taken on.
  std::size_t adopt(const std::filesystem::path& base, Emit emit);

  // The games that have not ended, oldest first.
  [[nodiscard]] std::vector<RunningGame> running() const;

  // Asks every running game of the instance to stop: the polite signal to all of its processes,
  // and the forceful one after `grace` to those that remain. Gives how many games were asked.
  std::size_t stop(const std::string& instance_name, std::chrono::milliseconds grace = std::chrono::seconds(10));

  // The instance `from` is now called `to`: its running games (their Stop and the time they
  // will add), its time played and its logs under `base` follow the new name.
  Result<void> rename_instance(const std::filesystem::path& base, const std::string& from, const std::string& to);

  // The instance was deleted: its time played (also what its running games would add) and its
  // logs under `base` go.
  Result<void> forget_instance(const std::filesystem::path& base, const std::string& instance_name);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The launcher's one supervisor.
Supervisor& supervisor();

}  // namespace vorn::games
