/*
 * Keeps a log's disk use bounded by cutting out its middle. check compares the blocks allocated
 * with the threshold and writes the marker once after the kept head. It then removes the
 * block-aligned span up to the kept tail by collapsing it, punching a hole, or truncating.
 */
#include "watcher/log_cap.hpp"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vorn::watcher {

LogCap::LogCap(int fd, std::uint64_t limit)
    : fd_(fd), head_(limit / 8), tail_(limit / 4), threshold_(limit / 2) {}

void LogCap::check() {
  struct stat about {};
  if (::fstat(fd_, &about) != 0) return;
  // Allocated bytes are used, not the size: a punched hole keeps the size but frees the blocks.
  const auto on_disk = static_cast<std::uint64_t>(about.st_blocks) * 512U;
  const auto size = static_cast<std::uint64_t>(about.st_size);
  if (on_disk <= threshold_) return;
  if (!marked_) {
    if (::pwrite(fd_, left_out_marker.data(), left_out_marker.size(), static_cast<off_t>(head_)) !=
        static_cast<ssize_t>(left_out_marker.size())) {
      return;
    }
    marked_ = true;
  }
  const std::uint64_t block = about.st_blksize > 0 ? static_cast<std::uint64_t>(about.st_blksize) : 4096U;
  // With the 64 MiB default and 4096-byte blocks, the cut starts at the first block boundary past
  // 8 MiB plus the marker. For a 40 MiB file, end is 24 MiB.
  const std::uint64_t start = (head_ + left_out_marker.size() + block - 1) / block * block;
  if (size < tail_ + start) return;
  const std::uint64_t end = (size - tail_) / block * block;
  if (end <= start) return;
  const auto offset = static_cast<off_t>(start);
  const auto length = static_cast<off_t>(end - start);
  if (can_collapse_) {
    if (::fallocate(fd_, FALLOC_FL_COLLAPSE_RANGE, offset, length) == 0) return;
    // Only these errors turn a method off for good. Any other error leaves it to be tried at the
    // next check.
    if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) can_collapse_ = false;
  }
  if (can_punch_) {
    if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length) == 0) return;
    if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) can_punch_ = false;
  }
  if (!can_collapse_ && !can_punch_) {
    // A file system that can do neither: keep the start and let the output go on after it.
    if (::ftruncate(fd_, static_cast<off_t>(head_ + left_out_marker.size())) != 0) return;
  }
}

}  // namespace vorn::watcher
