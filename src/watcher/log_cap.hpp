#pragma once

// Keeps a run's log within a bound on disk while the game appends to it directly. The start of
// the output and its newest part stay; a marker shows where the middle was left out. The middle
// is cut out of the file where the file system can, or punched out (read back as zeros) where it
// cannot.

#include <cstdint>
#include <string_view>

namespace vorn::watcher {

inline constexpr std::uint64_t log_limit = 64ULL << 20;
inline constexpr std::string_view left_out_marker = "\n[... output left out here to keep this log under 64 MiB ...]\n";

class LogCap {
 public:
  // `fd` is open for reading and writing (not appending) on the log.
  explicit LogCap(int fd, std::uint64_t limit = log_limit);
  // Looks at the file after it grew, and trims it when it holds more than half the limit: the
  // game writes on while we wait for the processor, and what it writes meanwhile must still fit.
  // A trim keeps the first eighth of the limit and the last quarter.
  void check();

 private:
  int fd_;
  std::uint64_t head_;
  std::uint64_t tail_;
  std::uint64_t threshold_;
  bool marked_ = false;
  bool can_collapse_ = true;
  bool can_punch_ = true;
};

}  // namespace vorn::watcher
