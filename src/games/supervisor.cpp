/*
 * Runs each game under a watcher process of its own and keeps this launcher's table of the games
 * it follows. launch spawns a watcher over a socket pair, sends it the job and waits for its first
 * answer, while adopt connects to watcher sockets already in the base folder and asks each what it
 * runs. Both register the game in State::games and hand its connection to follow_in_background,
 * which starts the log echo and a detached thread that reads the watcher until its end message or
 * hang-up, then drops the game and emits game_ended. stop, running and rename_instance work on the
 * same table under its lock.
 */
#include "games/supervisor.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include <nlohmann/json.hpp>

#include "games/game_log.hpp"
#include "games/output_echo.hpp"
#include "games/time_played.hpp"
#include "io/fd.hpp"
#include "watcher/protocol.hpp"

// spawn_watcher passes our environment to the watcher unchanged.
extern char** environ;

namespace vorn::games {
namespace {

using Json = nlohmann::ordered_json;
using io::UniqueFd;

// A watcher answers at once; these only keep a broken one from holding the window up.
constexpr std::chrono::milliseconds first_answer_patience{10000};
// Used by adopt's status request and by stop's send, both of which may face a watcher that is
// stuck.
constexpr std::chrono::milliseconds request_patience{2000};

// One compact line (indent -1); invalid UTF-8 in a name or a log tail is replaced rather than
// throwing, and non-ASCII text is kept as is.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Flushed at once, since follower threads report here with no caller to return an error to.
void complain(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::fflush(stderr);
}

// Sixteen random bytes as 32 lowercase hex digits; an interrupted call is retried, and a short
// read goes on from where it stopped.
std::string new_run_id() {
  unsigned char bytes[16] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string id;
  for (const unsigned char byte : bytes) {
    // High nibble first: byte 167 gives 167 >> 4 = 10, so 'a', and 167 & 15 = 7, so '7', making
    // "a7".
    id.push_back(digits[byte >> 4]);
    id.push_back(digits[byte & 15]);
  }
  return id;
}

// Reads one line from `fd`, waiting at most `patience` (forever when negative).
std::optional<std::string> read_line(int fd, watcher::LineReader& reader, std::chrono::milliseconds patience) {
  // Taken once, so retries after EINTR or after a partial line share one budget instead of
  // starting it over.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // The reader may still hold a whole line from an earlier recv; polling first would leave that
    // line waiting for new data.
    if (auto line = reader.next()) return line;
    int timeout = -1;
    // Remaining time: patience 2000 ms with 1500 ms gone gives 500; none left ends the wait
    // without another poll.
    if (patience.count() >= 0) {
      timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     deadline - std::chrono::steady_clock::now())
                                     .count());
      if (timeout <= 0) return std::nullopt;
    }
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    // Zero is poll's timeout, and any other failure also ends the read.
    if (ready <= 0) return std::nullopt;
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes is the peer closing; follow's loop ends on this just as on an error.
    if (n <= 0) return std::nullopt;
    // Data the reader refuses ends the read as if the connection had closed.
    if (!reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)))) return std::nullopt;
  }
}

// Wall-clock milliseconds since the epoch, comparable with the watcher's started_at_ms, which
// steady_clock is not.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// A relative or empty VORN_WATCHER is ignored; when /proc/self/exe cannot be read, the bare name
// is the fallback.
std::filesystem::path installed_watcher() {
  // A program placed apart from its watcher (tests, an unusual package layout) names it.
  if (const char* named = std::getenv("VORN_WATCHER"); named != nullptr && *named == '/') return named;
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "vorn-watcher";
  const auto folder = self.parent_path();
  // The first executable candidate wins, normalized: /usr/bin/vorn tries /usr/bin/vorn-watcher,
  // then /usr/libexec/vorn-launcher/vorn-watcher.
  for (const auto& candidate : {folder / "vorn-watcher", folder / ".." / "libexec" / "vorn-launcher" / "vorn-watcher"}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.lexically_normal();
  }
  // With no executable candidate, the build-tree path is given anyway, so a failed start names it.
  return folder / "vorn-watcher";
}

// Lock order: `records` before `lock`; `lock` is never held while waiting for a watcher.
struct Supervisor::State : std::enable_shared_from_this<Supervisor::State> {
  struct Game {
    RunningGame info;
    std::filesystem::path base;
    // Shared so that stop can send on it after releasing `lock` while the follower still reads it;
    // the descriptor stays open while either holds it.
    std::shared_ptr<UniqueFd> channel;  // the connection to its watcher
    // Steady-clock start, used for run_seconds when the watcher dies without an end message.
    std::chrono::steady_clock::time_point since;
    // Set by stop or carried over on adoption; game_ended reports stopped if this or the watcher
    // says so.
    bool stop_requested = false;
  };

  explicit State(int echo_fd) : echo(echo_fd) {}

  std::filesystem::path watcher_program;
  // Held while an instance's name is written into its records (time played, logs), so that a
  // rename sees every game either before or after, never in between.
  std::mutex records;
  // Guards `games` and `next_id`; mutable so that the const running() can lock it.
  mutable std::mutex lock;
  std::map<std::uint64_t, Game> games;  // the one owner of each game's state
  // Ids start at 1 and are never reused; 0 in RunningGame means not yet assigned.
  std::uint64_t next_id = 1;
  OutputEcho echo;

  std::uint64_t add(Game game);
  // Echoes the game's log from `log_from` on (the end, or the start for a game just started) and
  // follows its watcher to the end on a thread of its own. Without that thread the game still
  // runs under its watcher, and a later start of ours finds it.
  void follow_in_background(std::uint64_t id, const std::string& instance, const std::string& log, bool from_end,
                            std::shared_ptr<UniqueFd> channel, watcher::LineReader reader, const Emit& emit);
  void follow(std::uint64_t id, std::shared_ptr<UniqueFd> channel, watcher::LineReader reader, std::uint64_t echo_ticket,
              const Emit& emit);
};

// The id is written into info before the game is stored, so running() never lists id 0.
std::uint64_t Supervisor::State::add(Game game) {
  std::lock_guard hold(lock);
  const std::uint64_t id = next_id++;
  game.info.id = id;
  games.emplace(id, std::move(game));
  return id;
}

void Supervisor::State::follow_in_background(std::uint64_t id, const std::string& instance, const std::string& log,
                                             bool from_end, std::shared_ptr<UniqueFd> channel,
                                             watcher::LineReader reader, const Emit& emit) {
  // An empty log name or a failed open leaves this invalid; echo.follow still gives a ticket, so
  // finish always has one to pass.
  UniqueFd echoed;
  if (!log.empty()) {
    // O_NOFOLLOW: a symbolic link at the log's path is not opened.
    echoed = UniqueFd(::open(log.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (from_end && echoed.valid()) ::lseek(echoed.get(), 0, SEEK_END);
  }
  const std::uint64_t ticket = echo.follow(std::move(echoed));
  try {
    // The thread holds the State through shared_from_this, so the State outlives the Supervisor;
    // mutable lets the reader be moved on into follow.
    std::thread([state = shared_from_this(), id, channel, reader = std::move(reader), ticket, emit]() mutable {
      state->follow(id, channel, std::move(reader), ticket, emit);
    }).detach();
  } catch (const std::system_error& e) {
    // Only reported: the caller still gets the game's id.
    complain("Could not follow " + instance + ": " + Error::io(e.code().value()).message());
  }
}

// Waits on the watcher without limit; messages other than Ended, such as answers to a stop, are
// skipped.
void Supervisor::State::follow(std::uint64_t id, std::shared_ptr<UniqueFd> channel, watcher::LineReader reader,
                               std::uint64_t echo_ticket, const Emit& emit) {
  std::optional<watcher::Ended> ended;
  // Ends on Ended, or when read_line gives up on a hang-up or refused data.
  while (auto line = read_line(channel->get(), reader, std::chrono::milliseconds(-1))) {
    auto message = watcher::parse_message(*line);
    if (message && std::holds_alternative<watcher::Ended>(*message)) {
      ended = std::get<watcher::Ended>(*message);
      break;
    }
  }
  // Marked finished before the game is dropped, so its last lines can still be echoed.
  echo.finish(echo_ticket);
  Game game;
  {
    std::lock_guard hold(lock);
    // This follower is the only place a game is erased, so `at` finds it.
    game = std::move(games.at(id));
    games.erase(id);
  }
  if (!ended) {
    // The watcher went without a word (killed): the game's end is all we can tell.
    ended = watcher::Ended{};
    ended->run_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - game.since).count();
    ended->stopped = game.stop_requested;
  }
  Json payload;
  payload["id"] = id;
  payload["instance"] = game.info.instance;
  // Missing fields become JSON null.
  payload["exit_code"] = ended->exit_code ? Json(*ended->exit_code) : Json(nullptr);
  payload["signal"] = ended->signal ? Json(*ended->signal) : Json(nullptr);
  const auto name = ended->signal ? watcher::signal_name(*ended->signal) : std::nullopt;
  payload["signal_name"] = name ? Json(*name) : Json(nullptr);
  payload["run_seconds"] = ended->run_seconds;
  payload["stopped"] = ended->stopped || game.stop_requested;
  payload["output_tail"] = ended->output_tail;
  // Called on the follower thread with no lock held.
  emit("game_ended", dump(payload));
}

// The default watcher_program is worked out anew for each construction.
Supervisor::Supervisor(int echo_fd, std::filesystem::path watcher_program) : state_(std::make_shared<State>(echo_fd)) {
  state_->watcher_program = std::move(watcher_program);
}

Supervisor::~Supervisor() = default;

namespace {

// Starts the watcher with `channel` as its output. Its first process leaves as soon as the
// watcher proper runs on its own; the caller reaps it.
Result<pid_t> spawn_watcher(const std::filesystem::path& program, int channel) {
  // Standard input comes from /dev/null when it opens; otherwise the watcher inherits ours.
  UniqueFd nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (nothing.valid()) posix_spawn_file_actions_adddup2(&actions, nothing.get(), STDIN_FILENO);
  // The watcher talks over its standard output; dup2 gives the copy without our end's
  // close-on-exec flag.
  posix_spawn_file_actions_adddup2(&actions, channel, STDOUT_FILENO);
  // Nothing we hold open reaches the watcher, nor through it the game.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &empty);
  // As for games: broken pipes at their default action and no signals blocked.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawn, not posix_spawnp: the path is used as given, with no PATH search.
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    return std::unexpected(Error::io_message("the game's watcher " + program.string() + " could not start: " +
                                             Error::io(rc).message()));
  }
  return pid;
}

}  // namespace

Result<std::uint64_t> Supervisor::launch(const std::filesystem::path& base, const std::string& instance_name,
                                         const std::string& instance_path, const StartRequest& request, Emit emit) {
  // Every failure below goes through here, so `emit` hears game_start_failed before the error is
  // returned.
  auto failed = [&](const Error& error) -> Result<std::uint64_t> {
    Json payload;
    payload["instance"] = instance_name;
    payload["reason"] = error.message();
    emit("game_start_failed", dump(payload));
    return std::unexpected(error);
  };

  // Held until the game is in the table, so a rename or forget cannot land between the watcher's
  // start and the game being listed.
  std::unique_lock records_hold(state_->records);
  int ends[2];
  // SOCK_CLOEXEC keeps both ends out of any other child; the watcher gets its end only through
  // dup2.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return failed(Error::io(errno));
  auto channel = std::make_shared<UniqueFd>(ends[0]);
  UniqueFd watcher_end(ends[1]);
  watcher::Job job{.base = base.string(),
                   .instance = instance_name,
                   .instance_path = instance_path,
                   .run_id = new_run_id(),
                   .request = request};
  auto spawned = spawn_watcher(state_->watcher_program, watcher_end.get());
  // Closed as soon as the watcher has its own copy.
  watcher_end.reset();
  if (!spawned) return failed(spawned.error());
  // Sent after our copy of the watcher's end is closed, so that a watcher that is gone shows
  // as a closed connection rather than a wait.
  watcher::send_line(channel->get(), watcher::job_to_json(job), first_answer_patience);
  // Reaps the watcher's first process, retrying on EINTR, so it leaves no zombie.
  while (::waitpid(*spawned, nullptr, 0) < 0 && errno == EINTR) {
  }

  watcher::LineReader reader;
  const auto line = read_line(channel->get(), reader, first_answer_patience);
  // A missing line becomes "no answer", so the failure says why.
  auto message = line ? watcher::parse_message(*line) : std::unexpected(std::string("no answer"));
  if (!message) return failed(Error::io_message("the game's watcher did not answer: " + message.error()));
  if (const auto* refused = std::get_if<watcher::StartFailed>(&*message)) {
    return failed(Error::io_message(refused->reason));
  }
  const auto* running = std::get_if<watcher::Running>(&*message);
  // The first answer must be Running; StartFailed passes its reason on, anything else is out of
  // turn.
  if (running == nullptr) return failed(Error::io_message("the game's watcher answered out of turn"));

  State::Game game;
  game.info = {.id = 0, .instance = instance_name, .started_at_ms = running->started_at_ms, .pid = running->pid,
               .run_id = running->run_id};
  game.base = base;
  game.channel = channel;
  game.since = std::chrono::steady_clock::now();
  const std::uint64_t id = state_->add(std::move(game));
  // Released before emitting, so `emit` runs with no lock held.
  records_hold.unlock();

  Json payload;
  payload["id"] = id;
  payload["instance"] = instance_name;
  payload["started_at"] = running->started_at_ms;
  emit("game_running", dump(payload));

  // A fresh game's log is echoed from its start.
  state_->follow_in_background(id, instance_name, running->log, false, channel, std::move(reader), emit);
  return id;
}

std::size_t Supervisor::adopt(const std::filesystem::path& base, Emit emit) {
  auto folder = watcher::open_socket_folder(base, false);
  // No socket folder means no games to take on.
  if (!folder) return 0;
  const auto folder_path = base / watcher::folder_name;
  std::vector<std::string> names;
  // dup because closedir closes the descriptor it was given; `folder` stays open for connect_in
  // and unlinkat.
  if (DIR* listing = ::fdopendir(::dup(folder->get()))) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name.size() > watcher::socket_suffix.size() && name.ends_with(watcher::socket_suffix)) names.push_back(name);
    }
    ::closedir(listing);
  }
  std::size_t adopted = 0;
  for (const std::string& name : names) {
    // The socket's name without its suffix is the run id it was listed under.
    const std::string run_id = name.substr(0, name.size() - watcher::socket_suffix.size());
    {
      // Run ids already followed are skipped, so a repeated adopt or one after launch follows no
      // game twice.
      std::lock_guard hold(state_->lock);
      bool known = false;
      for (const auto& [id, game] : state_->games) known = known || game.info.run_id == run_id;
      if (known) continue;
    }
    auto connected = watcher::connect_in(folder->get(), folder_path, name);
    if (!connected) {
      // Nobody listens: the watcher crashed or was killed. It is no running game.
      if (connected.error() == Error::io(ECONNREFUSED)) ::unlinkat(folder->get(), name.c_str(), 0);
      continue;
    }
    auto channel = std::make_shared<UniqueFd>(std::move(*connected));
    // An empty request asks what the watcher runs; only a Running answer with the same run id is
    // taken on.
    if (!watcher::send_line(channel->get(), watcher::request_line({}), request_patience)) continue;
    watcher::LineReader reader;
    const auto line = read_line(channel->get(), reader, request_patience);
    auto message = line ? watcher::parse_message(*line) : std::unexpected(std::string("no answer"));
    if (!message || !std::holds_alternative<watcher::Running>(*message)) continue;
    const auto& running = std::get<watcher::Running>(*message);
    if (running.run_id != run_id) continue;

    std::unique_lock records_hold(state_->records);
    State::Game game;
    // The instance may have been renamed since the game started: its time says what it is called now.
    const std::string instance = run_holder(base, run_id).value_or(running.instance);
    game.info = {.id = 0, .instance = instance, .started_at_ms = running.started_at_ms, .pid = running.pid,
                 .run_id = run_id};
    game.base = base;
    game.channel = channel;
    game.since = std::chrono::steady_clock::now() -
                 std::chrono::milliseconds(std::max<std::int64_t>(0, now_ms() - running.started_at_ms));
    // A stop asked for before we came carries over into game_ended.
    game.stop_requested = running.stopping;
    const std::uint64_t id = state_->add(std::move(game));
    records_hold.unlock();
    // Adopted mid-run: only what the game writes from now on is echoed.
    state_->follow_in_background(id, instance, running.log, true, channel, std::move(reader), emit);
    ++adopted;
  }
  return adopted;
}

// Copies under the lock; the map is ordered by id, which is the order games were added.
std::vector<RunningGame> Supervisor::running() const {
  std::lock_guard hold(state_->lock);
  std::vector<RunningGame> list;
  for (const auto& [id, game] : state_->games) list.push_back(game.info);
  return list;
}

// Channels are collected under the lock and written to after it is released, so a slow watcher
// never holds the table; grace is capped at watcher::longest_grace.
std::size_t Supervisor::stop(const std::string& instance_name, std::chrono::milliseconds grace) {
  std::vector<std::shared_ptr<UniqueFd>> channels;
  {
    std::lock_guard hold(state_->lock);
    for (auto& [id, game] : state_->games) {
      if (game.info.instance != instance_name) continue;
      game.stop_requested = true;
      channels.push_back(game.channel);
    }
  }
  // The watcher's answer is read by the game's follower, with the game's end after it.
  const std::string request =
      watcher::request_line({.kind = watcher::Request::Kind::stop, .grace = std::min(grace, watcher::longest_grace)});
  for (const auto& channel : channels) watcher::send_line(channel->get(), request, request_patience);
  // Counts the games asked, whether or not each send got through.
  return channels.size();
}

Result<void> Supervisor::rename_instance(const std::filesystem::path& base, const std::string& from,
                                         const std::string& to) {
  // `records` is taken before `lock`, in the stated lock order.
  std::lock_guard records_hold(state_->records);
  {
    std::lock_guard hold(state_->lock);
    for (auto& [id, game] : state_->games) {
      if (game.info.instance == from) game.info.instance = to;
    }
  }
  // Both moves are tried even if the first fails; the time-played error is the one returned first.
  auto times = move_time_played(base, from, to);
  auto logs = move_logs(base, from, to);
  if (!times) return times;
  return logs;
}

Result<void> Supervisor::forget_instance(const std::filesystem::path& base, const std::string& instance_name) {
  std::lock_guard records_hold(state_->records);
  // Both removals are tried; the time-played error comes first.
  auto times = forget_time_played(base, instance_name);
  auto logs = remove_logs(base, instance_name);
  if (!times) return times;
  return logs;
}

Supervisor& supervisor() {
  // One per process, for the life of the process.
  static Supervisor* const instance = new Supervisor(STDOUT_FILENO);
  return *instance;
}

}  // namespace vorn::games
