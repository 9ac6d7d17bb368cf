/*
 * Takes an exclusive lock on a file beside a store, and keeps damaged store content under a new
 * name. acquire opens or creates `<store>.lock` and waits in flock until the lock is granted. The
 * FileLock it returns holds that descriptor. set_aside_file renames an existing file and
 * set_aside_text writes text to a new file. Both go through under_fresh_name, which tries numbered
 * variants of a UTC-stamped name until the step no longer fails with EEXIST.
 */
#include "store/file_lock.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <span>

namespace vorn::store {
namespace {

// Attempt 0 gives just the stamp, and attempt 2 appends "-2" after it. The clock is read again on
// each call, so the stamp itself can move on between attempts.
std::string damaged_name(const std::string& path, int attempt) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::string name = path + ".damaged-" + stamp;
  if (attempt > 0) name += "-" + std::to_string(attempt);
  return name;
}

// Gives a fresh name to whatever `place` puts there; `place` fails with EEXIST when the name
// is taken, and the next one is tried.
template <typename Place>
Result<std::string> under_fresh_name(const std::string& path, Place place) {
  // At most 1000 names are tried. Any failure other than EEXIST ends the search at once with that
  // error.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string name = damaged_name(path, attempt);
    if (place(name) == 0) return name;
    if (errno != EEXIST) return std::unexpected(Error::io(errno));
  }
  return std::unexpected(Error::io(EEXIST));
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::string& store_path) {
  const std::string lock_path = store_path + ".lock";
  io::UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (!fd.valid()) return std::unexpected(Error::io(errno));
  // A signal that interrupts the wait does not end it; only a real failure does.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(Error::io(errno));
  }
  return FileLock(std::move(fd));
}

Result<std::string> set_aside_file(const std::string& path) {
  // renameat2 with RENAME_NOREPLACE: an earlier copy of the same second is never replaced.
  return under_fresh_name(path, [&](const std::string& name) {
    return ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
  });
}

Result<std::string> set_aside_text(const std::string& path, const std::string& text) {
  int error = 0;
  auto name = under_fresh_name(path, [&](const std::string& candidate) {
    io::UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return -1;
    error = io::write_all(fd.get(), std::as_bytes(std::span(text)));
    if (error == 0 && fd.close() != 0) error = errno;
    // This returns 0 once the file exists, even when writing it failed. The name is then kept, and
    // the write error comes back through `error`.
    return 0;
  });
  if (!name) return name;
  if (error != 0) return std::unexpected(Error::io(error));
  return name;
}

}  // namespace vorn::store
