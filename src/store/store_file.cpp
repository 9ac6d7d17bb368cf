#include "store/store_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <span>

#include "io/fd.hpp"
#include "json/utf8.hpp"

namespace vorn::store {
namespace {

Error too_large(const std::string& path) { return Error::io_message(path + " is larger than 64 MiB"); }

// Removes the temporary file unless the save got as far as renaming it.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  [[nodiscard]] const std::string& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

std::string parent_folder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string file_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where the new text must land: the file itself, or, when it is a symbolic link, the file it
// points to, so that the link survives the save.
std::string replacement_target(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

// The value of a run of decimal digits, or nothing when `text` is not one.
std::optional<unsigned long> number_at(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return value;
}

// The process id in a temporary file name of ours ("<prefix><pid>-<n>").
std::optional<pid_t> temp_owner(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || !number_at(name.substr(dash + 1))) return std::nullopt;
  const auto pid = number_at(name.substr(0, dash));
  if (!pid || *pid == 0 || *pid > static_cast<unsigned long>(INT_MAX)) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

// A save killed before its rename leaves its temporary file behind. Those of processes that
// have ended (or of an earlier process that had our id; saves of one file run one at a time)
// are removed; anything else, including a save still running in another process, is left alone.
void remove_stale_temp_files(const std::string& folder, std::string_view prefix) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const int dir_fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const auto owner = temp_owner(entry->d_name, prefix);
    if (!owner) continue;
    if (*owner != ::getpid() && !(::kill(*owner, 0) != 0 && errno == ESRCH)) continue;
    struct stat info {};
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    ::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

// Reads an open file; `fd` is closed on every path out.
Result<std::string> read_open_file(io::UniqueFd fd, const std::string& path) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(Error::io(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(Error::io(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(Error::io_message(path + " is not a regular file"));
  if (static_cast<std::uint64_t>(info.st_size) > max_file_size) return std::unexpected(too_large(path));
  std::string text;
  text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::io(errno));
    }
    if (n == 0) break;
    // The size seen before reading is no promise: the file may grow meanwhile.
    if (text.size() + static_cast<std::size_t>(n) > max_file_size) return std::unexpected(too_large(path));
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!json::is_valid_utf8(text)) return std::unexpected(Error::io_message("stream did not contain valid UTF-8"));
  return text;
}

int open_for_reading(const std::string& path) {
  // O_NONBLOCK: a FIFO placed here must not hold the caller's thread; its type is checked next.
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

Result<std::string> read_text_file(const std::string& path) {
  io::UniqueFd fd(open_for_reading(path));
  if (!fd.valid()) return std::unexpected(Error::io(errno));
  return read_open_file(std::move(fd), path);
}

Result<std::optional<std::string>> read_text_file_if_present(const std::string& path) {
  io::UniqueFd fd(open_for_reading(path));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return std::unexpected(Error::io(errno));
  }
  auto text = read_open_file(std::move(fd), path);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<void> replace_file(const std::string& path, std::string_view text) {
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(Error::io_message("file name contained an unexpected NUL byte"));
  }
  if (text.size() > max_file_size) return std::unexpected(too_large(path));
  const std::string target = replacement_target(path);
  const std::string folder = parent_folder(target);
  const std::string prefix = "." + file_name(path) + ".tmp-";

  // Keep the permission bits of the file being replaced; a new file gets 0666 less the umask,
  // which the kernel applies to our open().
  struct stat old_info {};
  const bool had_file = ::stat(target.c_str(), &old_info) == 0;

  remove_stale_temp_files(folder, prefix);

  static std::atomic<unsigned> counter{0};
  int raw_fd = -1;
  std::string temp_path;
  for (int attempt = 0; attempt < 100 && raw_fd < 0; ++attempt) {
    temp_path = folder + "/" + prefix + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    raw_fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (raw_fd < 0 && errno != EEXIST) return std::unexpected(Error::io(errno));
  }
  if (raw_fd < 0) return std::unexpected(Error::io(EEXIST));
  io::UniqueFd fd(raw_fd);
  TempFile temp(temp_path);

  if (had_file && ::fchmod(fd.get(), old_info.st_mode & 07777) != 0) return std::unexpected(Error::io(errno));
  if (int failed = io::write_all(fd.get(), std::as_bytes(std::span(text))); failed != 0) {
    return std::unexpected(Error::io(failed));
  }
  if (::fsync(fd.get()) != 0) return std::unexpected(Error::io(errno));
  if (fd.close() != 0) return std::unexpected(Error::io(errno));
  if (::rename(temp.path().c_str(), target.c_str()) != 0) return std::unexpected(Error::io(errno));
  temp.release();

  // Make the rename itself durable. The new file is in place already, so a failure here is not
  // reported as a failed save.
  io::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return {};
}

}  // namespace vorn::store
