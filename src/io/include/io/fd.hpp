#pragma once

// One owner for file descriptors and one loop that writes a whole buffer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace vorn::io {

// Owns one file descriptor and closes it when it goes. A negative value owns nothing.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Closes what it owns (keeping errno as it was) and takes `fd` instead.
  void reset(int fd = -1);
  // Gives up ownership without closing, to whatever takes the descriptor over.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  // Closes now and gives close's result (errno set on failure): a failed close can mean lost data.
  int close();

 private:
  int fd_ = -1;
};

// Writes all of `bytes`, going on after short and interrupted writes. Returns 0, or the errno of
// the write that failed; `written` (when given) grows by what reached the file, also on failure.
int write_all(int fd, std::span<const std::byte> bytes, std::uint64_t* written = nullptr);

// Writes what `fd` takes within `patience_ms` of waiting, in pieces a pipe takes whole (so two
// writers' pieces never mix). Gives how much went out, or -1 when the reader is gone for good.
// For an output that may be read slowly or not at all: it never waits longer than that.
long long write_within(int fd, std::span<const char> text, int patience_ms);

}  // namespace vorn::io
