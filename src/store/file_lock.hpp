#pragma once

// Several processes update the stores beside settings.json (the launcher and each game's
// watcher). Each read-modify-replace holds an exclusive lock on a file beside the store, so that
// no update is lost between another's read and its replace. The lock file is never the store
// itself: the store is replaced by a rename, which would leave a lock on the old file.

#include <string>

#include "error.hpp"
#include "io/fd.hpp"

namespace vorn::store {

class FileLock {
 public:
  // Blocks until `<store_path>.lock` is held exclusively; creates the lock file when missing.
  [[nodiscard]] static Result<FileLock> acquire(const std::string& store_path);

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  // Closing the descriptor gives the lock up.
  ~FileLock() = default;

 private:
  explicit FileLock(io::UniqueFd fd) : fd_(std::move(fd)) {}
  io::UniqueFd fd_;
};

// A damaged store file (or part of one) is kept for whoever wants to mend it, under a name of
// its own that never replaces an earlier copy: "<path>.damaged-<UTC time>[-<n>]". Gives the
// name used.
Result<std::string> set_aside_file(const std::string& path);
// The same for text that is not in a file of its own (entries taken out of a store).
Result<std::string> set_aside_text(const std::string& path, const std::string& text);

}  // namespace vorn::store
