// vorn-watcher: started by the launcher, one per game, with a connected socket to the launcher
// as its standard output: the job comes in there, the answers go out there. See protocol.hpp.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <sys/socket.h>

#include <cerrno>
#include <optional>
#include <string>

#include "io/fd.hpp"
#include "watcher/protocol.hpp"
#include "watcher/watcher.hpp"

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  using vorn::io::UniqueFd;
  // The launcher's connection moves off standard output, which then goes nowhere, as does input.
  UniqueFd launcher(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nothing >= 0) {
    ::dup2(nothing, STDIN_FILENO);
    ::dup2(nothing, STDOUT_FILENO);
    ::close(nothing);
  }
  // The job is the first line the launcher sends.
  std::optional<std::string> text;
  vorn::watcher::LineReader reader;
  char buffer[65536];
  while (!(text = reader.next())) {
    const ssize_t n = ::recv(launcher.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)))) break;
  }
  auto job = text ? vorn::watcher::parse_job(*text) : std::unexpected(std::string("the job could not be read"));
  if (!job) {
    vorn::watcher::send_line(launcher.get(), vorn::watcher::message_line(vorn::watcher::StartFailed{job.error()}),
                             std::chrono::seconds(1));
    return 2;
  }
  // The launcher waits only for this first process; the watcher lives on in a session of its
  // own, so that neither the launcher's end nor its terminal's ends the game.
  const pid_t child = ::fork();
  if (child < 0) {
    vorn::watcher::send_line(launcher.get(),
                             vorn::watcher::message_line(vorn::watcher::StartFailed{vorn::Error::io(errno).message()}),
                             std::chrono::seconds(1));
    return 1;
  }
  if (child > 0) _exit(0);
  ::setsid();
  return vorn::watcher::run(*job, std::move(launcher));
}
