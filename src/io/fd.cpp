#include "io/fd.hpp"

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

}  // namespace vorn::io
