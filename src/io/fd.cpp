#include "io/fd.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vorn::io {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) {
    // Closing must not hide why an earlier call failed.
    const int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

int UniqueFd::close() {
  const int result = ::close(std::exchange(fd_, -1));
  return result;
}

int write_all(int fd, std::span<const std::byte> bytes, std::uint64_t* written) {
  // Linux moves at most about 2 GiB in one call; ask for no more than 1 GiB at a time.
  constexpr std::size_t most = std::size_t{1} << 30;
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), std::min(bytes.size(), most));
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written != nullptr) *written += static_cast<std::uint64_t>(count);
    bytes = bytes.subspan(static_cast<std::size_t>(count));
  }
  return 0;
}

long long write_within(int fd, std::span<const char> text, int patience_ms) {
  constexpr std::size_t piece = 4096;  // at most PIPE_BUF: a pipe that polls writable takes it whole
  std::size_t done = 0;
  while (done < text.size()) {
    pollfd wait{fd, POLLOUT, 0};
    const int ready = ::poll(&wait, 1, patience_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if ((wait.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return -1;
    const ssize_t n = ::write(fd, text.data() + done, std::min(piece, text.size() - done));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return -1;
    done += static_cast<std::size_t>(n);
    patience_ms = 0;
  }
  return static_cast<long long>(done);
}

}  // namespace vorn::io
