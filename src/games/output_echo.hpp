#pragma once

// Copies what the games write into their logs to our standard output while we run, on one
// thread of its own that nothing else ever waits for. An output that is slow, full or unread
// only makes the echo fall behind; far behind, it skips ahead and says so once on standard error.

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "io/fd.hpp"

namespace vorn::games {

class OutputEcho {
 public:
  explicit OutputEcho(int echo_fd);
  OutputEcho(const OutputEcho&) = delete;
  OutputEcho& operator=(const OutputEcho&) = delete;
  // Waits for the thread, which leaves within one look.
  ~OutputEcho();

  // Follows the log open at `log` from where it is now; gives a ticket for `finish`.
  std::uint64_t follow(io::UniqueFd log);
  // The game has ended: what it wrote last is still echoed (as far as the output takes it),
  // then the log is let go.
  void finish(std::uint64_t ticket);

  // How far behind the echo may fall before it skips ahead.
  static constexpr std::uint64_t most_behind = 4U << 20;

 private:
  struct Log {
    std::uint64_t ticket;
    io::UniqueFd fd;
    bool finished = false;
  };
  struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::list<Log> logs;
    bool closing = false;
    bool thread_running = false;
    bool told_behind = false;
  };
  static void run(std::shared_ptr<Shared> shared, int echo_fd);

  int echo_fd_;
  std::uint64_t next_ticket_ = 1;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vorn::games
