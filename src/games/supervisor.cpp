#include "games/supervisor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include <nlohmann/json.hpp>

#include "games/game_log.hpp"
#include "games/time_played.hpp"
#include "io/fd.hpp"

namespace vorn::games {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

// How often the follower looks for new output while the game runs.
constexpr std::chrono::milliseconds follow_interval{250};

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::uint64_t whole_seconds(Clock::duration elapsed) {
  return static_cast<std::uint64_t>(std::llround(std::chrono::duration<double>(elapsed).count()));
}

void complain(const std::string& what, const Error& error) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), error.message().c_str());
  std::fflush(stderr);
}

// Copies what the game wrote since the last call to `echo_fd`. A closed or failing output
// only ends the echo: the game writes into its file, never to us.
void echo_new_output(int log_fd, int echo_fd, bool& echo_ok) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(log_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (echo_ok && echo_fd >= 0) {
      echo_ok = io::write_all(echo_fd, std::as_bytes(std::span(buffer, static_cast<std::size_t>(n)))) == 0;
    }
  }
}

struct Ending {
  std::optional<int> exit_code;
  std::optional<int> signal;
};

}  // namespace

struct Supervisor::State {
  struct Game {
    RunningGame info;
    std::filesystem::path base;
    Clock::time_point start;
    bool reaped = false;
    bool stop_requested = false;
    bool killed = false;
    bool counted = false;  // its time went into the count when the launcher closed
    Clock::time_point kill_at;
  };

  int echo_fd;
  // Held while an instance's name is written into its records (time played, logs), so that a
  // rename sees every game either before or after, never in between. Taken before `lock`.
  std::mutex records;
  mutable std::mutex lock;
  std::map<std::uint64_t, Game> games;
  std::uint64_t next_id = 1;

  void follow(std::uint64_t id, pid_t pid, io::UniqueFd log, const Emit& emit);
};

namespace {

// Reaps the game if it has ended; the caller holds the lock, so that no signal can go to its
// process group once it is reaped and the id may belong to someone else.
std::optional<Ending> reap_if_ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) != 0) {
    // Someone else collected it: it has ended, we cannot say how.
    if (errno == ECHILD) return Ending{};
    return std::nullopt;
  }
  if (info.si_pid != pid) return std::nullopt;
  if (info.si_code == CLD_EXITED) return Ending{.exit_code = info.si_status, .signal = std::nullopt};
  return Ending{.exit_code = std::nullopt, .signal = info.si_status};
}

Json ended_payload(const RunningGame& game, const Ending& ending, double run_seconds, bool stopped,
                   const std::vector<std::string>& tail) {
  Json payload;
  payload["id"] = game.id;
  payload["instance"] = game.instance;
  payload["exit_code"] = ending.exit_code ? Json(*ending.exit_code) : Json(nullptr);
  payload["signal"] = ending.signal ? Json(*ending.signal) : Json(nullptr);
  const char* abbrev = ending.signal ? ::sigabbrev_np(*ending.signal) : nullptr;
  payload["signal_name"] = abbrev != nullptr ? Json(std::string("SIG") + abbrev) : Json(nullptr);
  payload["run_seconds"] = std::round(run_seconds * 1000.0) / 1000.0;
  payload["stopped"] = stopped;
  payload["output_tail"] = tail;
  return payload;
}

}  // namespace

void Supervisor::State::follow(std::uint64_t id, pid_t pid, io::UniqueFd log, const Emit& emit) {
  // Our standard output may be a pipe whose reader has gone: that must end the echo, not us.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  // A descriptor that becomes readable when the game ends; without one, we look each interval.
  io::UniqueFd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool echo_ok = true;
  Ending ending;
  for (;;) {
    if (exit_fd.valid()) {
      pollfd wait_for{.fd = exit_fd.get(), .events = POLLIN, .revents = 0};
      ::poll(&wait_for, 1, static_cast<int>(follow_interval.count()));
    } else {
      std::this_thread::sleep_for(follow_interval);
    }
    echo_new_output(log.get(), echo_fd, echo_ok);
    std::lock_guard hold(lock);
    Game& game = games.at(id);
    if (auto ended = reap_if_ended(pid)) {
      game.reaped = true;
      ending = *ended;
      break;
    }
    if (game.stop_requested && !game.killed && Clock::now() >= game.kill_at) {
      ::killpg(pid, SIGKILL);
      game.killed = true;
    }
  }
  echo_new_output(log.get(), echo_fd, echo_ok);
  const auto tail = last_lines(log.get(), output_tail_lines);

  std::unique_lock records_hold(records);
  Game game;
  {
    std::lock_guard hold(lock);
    game = games.at(id);
    games.erase(id);
  }
  const auto elapsed = Clock::now() - game.start;
  if (!game.counted && !game.base.empty()) {
    if (auto added = add_time_played(game.base, game.info.instance, whole_seconds(elapsed)); !added) {
      complain("Could not count the time played of " + game.info.instance, added.error());
    }
  }
  records_hold.unlock();
  emit("game_ended",
       dump(ended_payload(game.info, ending, std::chrono::duration<double>(elapsed).count(), game.stop_requested, tail)));
}

Supervisor::Supervisor(int echo_fd) : state_(std::make_shared<State>()) { state_->echo_fd = echo_fd; }

Supervisor::~Supervisor() = default;

Result<std::uint64_t> Supervisor::launch(const std::filesystem::path& base, const std::string& instance_name,
                                         const StartRequest& request, Emit emit) {
  auto failed = [&](const Error& error) -> Result<std::uint64_t> {
    Json payload;
    payload["instance"] = instance_name;
    payload["reason"] = error.message();
    emit("game_start_failed", dump(payload));
    return std::unexpected(error);
  };

  std::unique_lock records_hold(state_->records);
  // Without a log the game still starts, writing where we write, as it always could.
  std::optional<RunLog> log;
  if (!base.empty()) {
    auto opened = open_run_log(base, instance_name);
    if (opened) {
      log = std::move(*opened);
    } else {
      complain("Could not open the log of " + instance_name, opened.error());
    }
  }
  // The game reads nothing from us: a terminal it shared with us would stop it when it read.
  io::UniqueFd nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  auto pid = start_process(request, {.input_fd = nothing.get(),
                                     .output_fd = log ? log->write_end.get() : -1,
                                     .own_process_group = true});
  if (!pid) {
    // A program looked up on PATH is a wrapper from the launch options: it is named, so that
    // its failure is not taken for the game's.
    if (request.program.find('/') == std::string::npos) {
      pid = std::unexpected(Error::io_message(request.program + ": " + pid.error().message()));
    }
    if (log) {
      // The log of this attempt says why there was no game.
      const std::string line = "Failed opening game: " + pid.error().message() + "\n";
      io::write_all(log->write_end.get(), std::as_bytes(std::span(line)));
    }
    return failed(pid.error());
  }
  if (log) log->write_end.reset();

  const std::int64_t started_at = now_ms();
  std::uint64_t id = 0;
  {
    std::lock_guard hold(state_->lock);
    id = state_->next_id++;
    State::Game game;
    game.info = {.id = id, .instance = instance_name, .started_at_ms = started_at, .pid = *pid};
    game.base = base;
    game.start = Clock::now();
    state_->games.emplace(id, std::move(game));
  }
  if (!base.empty()) {
    if (auto recorded = record_start(base, instance_name, started_at / 1000); !recorded) {
      complain("Could not record the start of " + instance_name, recorded.error());
    }
  }
  records_hold.unlock();

  Json payload;
  payload["id"] = id;
  payload["instance"] = instance_name;
  payload["started_at"] = started_at;
  emit("game_running", dump(payload));

  try {
    io::UniqueFd read_end = log ? std::move(log->read_end) : io::UniqueFd();
    std::thread([state = state_, id, pid = *pid, read_end = std::move(read_end), emit]() mutable {
      state->follow(id, pid, std::move(read_end), emit);
    }).detach();
  } catch (const std::system_error& e) {
    // Without a follower the game still runs; it is reaped by nobody until we close, and its
    // output still reaches its log.
    complain("Could not follow " + instance_name, Error::io(e.code().value()));
  }
  return id;
}

std::vector<RunningGame> Supervisor::running() const {
  std::lock_guard hold(state_->lock);
  std::vector<RunningGame> list;
  for (const auto& [id, game] : state_->games) {
    if (!game.reaped) list.push_back(game.info);
  }
  return list;
}

std::size_t Supervisor::stop(const std::string& instance_name, std::chrono::milliseconds grace) {
  std::lock_guard hold(state_->lock);
  std::size_t asked = 0;
  for (auto& [id, game] : state_->games) {
    if (game.reaped || game.info.instance != instance_name) continue;
    // The game leads its own group, and it is not reaped while we hold the lock: the group is ours.
    ::killpg(game.info.pid, SIGTERM);
    if (!game.stop_requested) {
      game.stop_requested = true;
      game.kill_at = Clock::now() + grace;
    }
    ++asked;
  }
  return asked;
}

void Supervisor::launcher_closing() {
  std::lock_guard records_hold(state_->records);
  std::vector<std::tuple<std::filesystem::path, std::string, Clock::duration>> counts;
  {
    std::lock_guard hold(state_->lock);
    for (auto& [id, game] : state_->games) {
      if (game.reaped || game.counted || game.base.empty()) continue;
      game.counted = true;
      counts.emplace_back(game.base, game.info.instance, Clock::now() - game.start);
    }
  }
  for (const auto& [base, instance, elapsed] : counts) {
    if (auto added = add_time_played(base, instance, whole_seconds(elapsed)); !added) {
      complain("Could not count the time played of " + instance, added.error());
    }
  }
}

Result<void> Supervisor::rename_instance(const std::filesystem::path& base, const std::string& from,
                                         const std::string& to) {
  std::lock_guard records_hold(state_->records);
  {
    std::lock_guard hold(state_->lock);
    for (auto& [id, game] : state_->games) {
      if (game.info.instance == from) game.info.instance = to;
    }
  }
  auto times = move_time_played(base, from, to);
  auto logs = move_logs(base, from, to);
  if (!times) return times;
  return logs;
}

Result<void> Supervisor::forget_instance(const std::filesystem::path& base, const std::string& instance_name) {
  std::lock_guard records_hold(state_->records);
  auto times = forget_time_played(base, instance_name);
  auto logs = remove_logs(base, instance_name);
  if (!times) return times;
  return logs;
}

Supervisor& supervisor() {
  // One per process: the games it started are the process's children.
  static Supervisor* const instance = new Supervisor(STDOUT_FILENO);
  return *instance;
}

}  // namespace vorn::games
