#include "games/output_echo.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>
#include <span>
#include <vector>

#include "io/fd.hpp"

namespace vorn::games {
namespace {

constexpr std::chrono::milliseconds look_interval{100};

}  // namespace

OutputEcho::OutputEcho(int echo_fd) : echo_fd_(echo_fd), shared_(std::make_shared<Shared>()) {}

OutputEcho::~OutputEcho() {
  std::unique_lock hold(shared_->lock);
  shared_->closing = true;
  shared_->changed.notify_all();
  shared_->changed.wait(hold, [&] { return !shared_->thread_running; });
}

std::uint64_t OutputEcho::follow(io::UniqueFd log) {
  std::lock_guard hold(shared_->lock);
  const std::uint64_t ticket = next_ticket_++;
  if (echo_fd_ < 0 || !log.valid()) return ticket;
  shared_->logs.push_back({ticket, std::move(log)});
  if (!shared_->thread_running) {
    try {
      std::thread(run, shared_, echo_fd_).detach();
      shared_->thread_running = true;
    } catch (const std::system_error&) {
      shared_->logs.clear();  // no echo; the games run on regardless
    }
  }
  shared_->changed.notify_all();
  return ticket;
}

void OutputEcho::finish(std::uint64_t ticket) {
  std::lock_guard hold(shared_->lock);
  for (Log& log : shared_->logs) {
    if (log.ticket == ticket) log.finished = true;
  }
  shared_->changed.notify_all();
}

void OutputEcho::run(std::shared_ptr<Shared> shared, int echo_fd) {
  // Our standard output may be a pipe whose reader has gone: that ends the echo, not us.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  pthread_setname_np(pthread_self(), "game-echo");

  bool output_ok = true;
  std::vector<char> buffer(64 * 1024);
  std::unique_lock hold(shared->lock);
  while (!shared->closing && !shared->logs.empty()) {
    for (auto it = shared->logs.begin(); it != shared->logs.end();) {
      const int fd = it->fd.get();
      const bool finished = it->finished;
      hold.unlock();
      // The watcher may cut the middle out of a log: a position beyond its end starts over at it.
      struct stat about {};
      const off_t here = ::lseek(fd, 0, SEEK_CUR);
      if (::fstat(fd, &about) == 0 && here > about.st_size) ::lseek(fd, about.st_size, SEEK_SET);
      if (::fstat(fd, &about) == 0 && about.st_size - ::lseek(fd, 0, SEEK_CUR) > static_cast<off_t>(most_behind)) {
        ::lseek(fd, about.st_size, SEEK_SET);
        if (output_ok && !shared->told_behind) {
          shared->told_behind = true;
          std::fprintf(stderr, "The games' output is written faster than our output takes it: lines were left out "
                               "of this echo (the logs hold them)\n");
          std::fflush(stderr);
        }
      }
      bool drained = false;
      bool blocked = false;
      for (int rounds = 0; rounds < 16; ++rounds) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) {
          drained = true;
          break;
        }
        if (!output_ok) continue;  // nobody takes the echo any more: keep up with the log only
        const long long out = io::write_within(echo_fd, std::span(buffer.data(), static_cast<std::size_t>(n)), 50);
        if (out < 0) {
          output_ok = false;
        } else if (out < n) {
          // The output is full: the rest waits for the next look.
          ::lseek(fd, static_cast<off_t>(out - n), SEEK_CUR);
          blocked = true;
          break;
        }
      }
      hold.lock();
      // An ended game's last lines are not waited for behind a full output.
      if (finished && (drained || blocked || !output_ok)) {
        it = shared->logs.erase(it);
      } else {
        ++it;
      }
    }
    if (shared->logs.empty()) break;
    shared->changed.wait_for(hold, look_interval);
  }
  shared->logs.clear();
  shared->thread_running = false;
  shared->changed.notify_all();
}

}  // namespace vorn::games
