#include "watcher/watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <span>

#include "games/game_log.hpp"
#include "games/time_played.hpp"
#include "watcher/log_cap.hpp"

namespace vorn::watcher {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds send_patience{1000};
constexpr std::size_t most_peers = 16;
constexpr std::size_t tail_lines = 20;
// After the forceful signal, processes that were still being forked are looked for this often.
constexpr std::chrono::milliseconds kill_again_interval{100};

void complain(const std::string& what) {
  std::fprintf(stderr, "vorn-watcher: %s\n", what.c_str());
  std::fflush(stderr);
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::uint64_t whole_seconds(Clock::duration elapsed) {
  return static_cast<std::uint64_t>(std::llround(std::chrono::duration<double>(elapsed).count()));
}

// The parent of a process, from /proc/<pid>/stat; its name may hold ')' and spaces.
std::optional<pid_t> parent_of(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  io::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  char buffer[1024];
  const ssize_t n = ::read(fd.get(), buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  buffer[n] = '\0';
  const char* close = std::strrchr(buffer, ')');
  if (close == nullptr) return std::nullopt;
  char state = 0;
  int parent = 0;
  if (std::sscanf(close + 1, " %c %d", &state, &parent) != 2) return std::nullopt;
  return parent;
}

// Every process below us: the game and whatever it left behind (we are their subreaper).
std::set<pid_t> descendants() {
  std::multimap<pid_t, pid_t> children;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
      if (auto parent = parent_of(static_cast<pid_t>(pid))) children.emplace(*parent, static_cast<pid_t>(pid));
    }
    ::closedir(proc);
  }
  std::set<pid_t> found;
  std::vector<pid_t> open{::getpid()};
  while (!open.empty()) {
    const pid_t pid = open.back();
    open.pop_back();
    auto [first, last] = children.equal_range(pid);
    for (auto it = first; it != last; ++it) {
      if (found.insert(it->second).second) open.push_back(it->second);
    }
  }
  return found;
}

// Signals every process below us and no other: each is pinned with a pidfd and then seen to be
// still below us, so a recycled process id never reaches a stranger. Gives how many were signalled.
std::size_t signal_descendants(int signal) {
  const auto found = descendants();
  std::size_t signalled = 0;
  for (const pid_t pid : found) {
    io::UniqueFd pinned(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    const auto parent = parent_of(pid);
    if (!parent || (*parent != ::getpid() && !found.contains(*parent))) continue;
    const bool sent = pinned.valid() ? ::syscall(SYS_pidfd_send_signal, pinned.get(), signal, nullptr, 0) == 0
                                     : (errno == ENOSYS && ::kill(pid, signal) == 0);
    if (sent) ++signalled;
  }
  return signalled;
}

struct Peer {
  io::UniqueFd fd;
  LineReader reader;
};

class Watcher {
 public:
  Watcher(const Job& job, io::UniqueFd launcher) : job_(job) {
    peers_.push_back({std::move(launcher), {}});
  }

  int run();

 private:
  bool prepare_signals();
  void open_socket();
  bool start_game();
  void serve_listener();
  void serve(Peer& peer, short revents);
  Running status() const;
  void answer(Peer& peer, const Message& message);
  void stop(std::chrono::milliseconds grace);
  bool reap();  // true once no process of the game is left
  void checkpoint(bool finished);
  void finish();

  Job job_;
  std::list<Peer> peers_;
  io::UniqueFd signals_;
  io::UniqueFd timer_;
  io::UniqueFd notify_;
  io::UniqueFd folder_;
  io::UniqueFd listener_;
  std::string socket_name_;
  std::optional<games::RunLog> log_;
  io::UniqueFd log_rw_;
  std::optional<LogCap> cap_;

  pid_t leader_ = 0;
  Clock::time_point start_{};
  Clock::time_point end_{};
  std::int64_t started_at_ms_ = 0;
  std::optional<siginfo_t> leader_end_;
  bool stopping_ = false;
  Clock::time_point kill_at_{};
};

bool Watcher::prepare_signals() {
  sigset_t taken;
  sigemptyset(&taken);
  for (int signal : {SIGCHLD, SIGTERM, SIGHUP, SIGINT}) sigaddset(&taken, signal);
  if (::sigprocmask(SIG_BLOCK, &taken, nullptr) != 0) return false;
  signals_ = io::UniqueFd(::signalfd(-1, &taken, SFD_CLOEXEC | SFD_NONBLOCK));
  return signals_.valid();
}

void Watcher::open_socket() {
  if (job_.base.empty()) return;
  auto folder = open_socket_folder(job_.base, true);
  if (!folder) {
    complain("no socket for status and Stop: " + folder.error().message());
    return;
  }
  folder_ = std::move(*folder);
  socket_name_ = job_.run_id + std::string(socket_suffix);
  auto listener = listen_in(folder_.get(), std::filesystem::path(job_.base) / folder_name, socket_name_);
  if (!listener) {
    complain("no socket for status and Stop: " + listener.error().message());
    socket_name_.clear();
    return;
  }
  listener_ = std::move(*listener);
}

bool Watcher::start_game() {
  if (!job_.base.empty()) {
    auto opened = games::open_run_log(job_.base, job_.instance);
    if (opened) {
      log_ = std::move(*opened);
      log_rw_ = io::UniqueFd(::open(log_->path.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
      if (log_rw_.valid()) cap_.emplace(log_rw_.get());
      notify_ = io::UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
      if (notify_.valid() && ::inotify_add_watch(notify_.get(), log_->path.c_str(), IN_MODIFY) < 0) notify_.reset();
    } else {
      complain("could not open the log of " + job_.instance + ": " + opened.error().message());
    }
  }
  // The game reads nothing from us: a terminal it shared with us would stop it when it read.
  io::UniqueFd nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  auto pid = games::start_process(job_.request, {.input_fd = nothing.get(),
                                                 .output_fd = log_ ? log_->write_end.get() : STDERR_FILENO,
                                                 .own_process_group = true,
                                                 .only_standard_descriptors = true});
  if (!pid) {
    Error error = pid.error();
    // A program looked up on PATH is a wrapper from the launch options: it is named, so that
    // its failure is not taken for the game's.
    if (job_.request.program.find('/') == std::string::npos) {
      error = Error::io_message(job_.request.program + ": " + error.message());
    }
    if (log_) {
      const std::string line = "Failed opening game: " + error.message() + "\n";
      io::write_all(log_->write_end.get(), std::as_bytes(std::span(line)));
    }
    answer(peers_.front(), StartFailed{error.message()});
    return false;
  }
  // From here on our complaints go into the game's log, not to the launcher's standard error,
  // which a reader (a pipe, a terminal's tee) would otherwise see held open until the game ends.
  const int complaints = log_ ? log_->write_end.get() : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (complaints >= 0) ::dup2(complaints, STDERR_FILENO);
  if (!log_ && complaints >= 0) ::close(complaints);
  if (log_) log_->write_end.reset();
  leader_ = *pid;
  start_ = Clock::now();
  started_at_ms_ = now_ms();
  return true;
}

Running Watcher::status() const {
  return Running{.run_id = job_.run_id,
                 .instance = job_.instance,
                 .instance_path = job_.instance_path,
                 .pid = leader_,
                 .started_at_ms = started_at_ms_,
                 .log = log_ ? log_->path.string() : std::string(),
                 .stopping = stopping_};
}

void Watcher::answer(Peer& peer, const Message& message) {
  if (peer.fd.valid() && !send_line(peer.fd.get(), message_line(message), send_patience)) peer.fd.reset();
}

void Watcher::serve_listener() {
  for (;;) {
    io::UniqueFd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!accepted.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Only our own user may ask anything; a crowd of peers is not served.
    if (!peer_is_us(accepted.get()) || peers_.size() >= most_peers) continue;
    peers_.push_back({std::move(accepted), {}});
  }
}

void Watcher::serve(Peer& peer, short revents) {
  char buffer[4096];
  const ssize_t n = ::recv(peer.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    if (n == 0 || (revents & (POLLHUP | POLLERR)) != 0) peer.fd.reset();
    return;
  }
  if (!peer.reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)))) {
    answer(peer, Refused{"the request is too long"});
    peer.fd.reset();
    return;
  }
  while (peer.fd.valid()) {
    auto line = peer.reader.next();
    if (!line) break;
    auto request = parse_request(*line);
    if (!request) {
      answer(peer, Refused{request.error()});
      continue;
    }
    if (request->kind == Request::Kind::stop) stop(request->grace);
    answer(peer, status());
  }
}

void Watcher::stop(std::chrono::milliseconds grace) {
  signal_descendants(SIGTERM);
  const auto deadline = Clock::now() + grace;
  // A second Stop may shorten the grace, never lengthen it.
  if (!stopping_ || deadline < kill_at_) kill_at_ = deadline;
  stopping_ = true;
}

bool Watcher::reap() {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) != 0) {
      if (errno == EINTR) continue;
      return errno == ECHILD;
    }
    if (info.si_pid == 0) return false;
    if (info.si_pid == leader_) leader_end_ = info;
  }
}

void Watcher::checkpoint(bool finished) {
  if (job_.base.empty()) return;
  const auto elapsed = (finished ? end_ : Clock::now()) - start_;
  if (auto counted = games::count_run(job_.base, job_.run_id, whole_seconds(elapsed), finished); !counted) {
    complain("could not count the time played of " + job_.instance + ": " + counted.error().message());
  }
}

void Watcher::finish() {
  checkpoint(true);
  if (listener_.valid()) {
    ::unlinkat(folder_.get(), socket_name_.c_str(), 0);
    listener_.reset();
  }
  Ended ended;
  if (leader_end_) {
    if (leader_end_->si_code == CLD_EXITED) {
      ended.exit_code = leader_end_->si_status;
    } else {
      ended.signal = leader_end_->si_status;
    }
  }
  ended.run_seconds = std::round(std::chrono::duration<double>(end_ - start_).count() * 1000.0) / 1000.0;
  ended.stopped = stopping_;
  if (log_) ended.output_tail = games::last_lines(log_->read_end.get(), tail_lines);
  for (Peer& peer : peers_) answer(peer, ended);
}

int Watcher::run() {
  if (!prepare_signals()) {
    answer(peers_.front(), StartFailed{Error::io(errno).message()});
    return 1;
  }
  // Processes the game leaves behind come to us, not to init, so Stop still reaches them and
  // the game counts as running until the last of them ends.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  open_socket();
  if (!start_game()) {
    if (listener_.valid()) ::unlinkat(folder_.get(), socket_name_.c_str(), 0);
    return 1;
  }
  // Recorded before the launcher hears of the game, so that a rename or a deletion it makes
  // from then on finds the run in the record.
  if (!job_.base.empty()) {
    if (auto started = games::start_run(job_.base, job_.instance, job_.run_id, started_at_ms_ / 1000); !started) {
      complain("could not record the start of " + job_.instance + ": " + started.error().message());
    }
  }
  answer(peers_.front(), status());
  timer_ = io::UniqueFd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  if (timer_.valid()) {
    const auto seconds = static_cast<time_t>(checkpoint_interval.count());
    itimerspec every{.it_interval = {seconds, 0}, .it_value = {seconds, 0}};
    ::timerfd_settime(timer_.get(), 0, &every, nullptr);
  }

  for (;;) {
    if (reap()) break;
    if (stopping_ && Clock::now() >= kill_at_) {
      signal_descendants(SIGKILL);
      kill_at_ = Clock::now() + kill_again_interval;
    }
    std::vector<pollfd> waits;
    for (int fd : {signals_.get(), timer_.get(), notify_.get(), listener_.get()}) {
      waits.push_back({fd, POLLIN, 0});
    }
    peers_.remove_if([](const Peer& peer) { return !peer.fd.valid(); });
    for (const Peer& peer : peers_) waits.push_back({peer.fd.get(), POLLIN, 0});
    int timeout = -1;
    if (stopping_) {
      timeout = static_cast<int>(std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(kill_at_ - Clock::now()).count() + 1));
    }
    if (::poll(waits.data(), waits.size(), timeout) < 0 && errno != EINTR) break;

    if ((waits[0].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      while (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        // Asked to go (logout, shutdown): the time so far is saved at once, and the game is
        // still watched, as it still runs.
        if (info.ssi_signo != SIGCHLD) checkpoint(false);
      }
    }
    if ((waits[1].revents & POLLIN) != 0) {
      std::uint64_t expirations = 0;
      if (::read(timer_.get(), &expirations, sizeof expirations) > 0) checkpoint(false);
    }
    if ((waits[2].revents & POLLIN) != 0) {
      char events[4096];
      while (::read(notify_.get(), events, sizeof events) > 0) {
      }
      if (cap_) cap_->check();
    }
    if ((waits[3].revents & POLLIN) != 0) serve_listener();
    std::size_t index = 4;
    for (Peer& peer : peers_) {
      if (index >= waits.size()) break;
      const short revents = waits[index++].revents;
      if (revents != 0 && peer.fd.valid()) serve(peer, revents);
    }
  }
  end_ = Clock::now();
  if (cap_) cap_->check();
  finish();
  return 0;
}

}  // namespace

int run(const Job& job, io::UniqueFd launcher) { return Watcher(job, std::move(launcher)).run(); }

}  // namespace vorn::watcher
