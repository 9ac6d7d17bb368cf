#include "settings/settings.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/opener.hpp"
#include "io/fd.hpp"
#include "json/records.hpp"
#include "json/utf8.hpp"

namespace vorn {
namespace {

constexpr const char* base_dir_name = ".vorn_launcher";
constexpr const char* settings_file_name = "settings.json";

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

// The folder at `path` exists afterwards, unless something else is there; only
// one level is created.
Result<void> ensure_folder(const std::string& path) {
  // The system would stop reading the name at the NUL and act on another path.
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(Error::io_message("file name contained an unexpected NUL byte"));
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return {};
  if (::mkdir(path.c_str(), 0777) != 0) return std::unexpected(Error::io(errno));
  return {};
}

// Far beyond any real settings file, yet small enough to read into memory without harm.
constexpr std::size_t max_settings_size = 64U << 20;

Error too_large(const std::string& path) { return Error::io_message(path + " is larger than 64 MiB"); }

Result<std::string> read_whole_file(const std::string& path) {
  // O_NONBLOCK: a FIFO placed here must not hold the window's thread; its type is checked next.
  io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(Error::io(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(Error::io(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(Error::io(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(Error::io_message(path + " is not a regular file"));
  if (static_cast<std::uint64_t>(info.st_size) > max_settings_size) return std::unexpected(too_large(path));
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
    if (text.size() + static_cast<std::size_t>(n) > max_settings_size) return std::unexpected(too_large(path));
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!json::is_valid_utf8(text)) return std::unexpected(Error::io_message("stream did not contain valid UTF-8"));
  return text;
}

std::string parent_folder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Where the new text must land: settings.json itself, or, when it is a
// symbolic link, the file it points to, so that the link survives the save.
std::string replacement_target(const std::string& settings_path) {
  struct stat info {};
  if (::lstat(settings_path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return settings_path;
  char resolved[PATH_MAX];
  if (::realpath(settings_path.c_str(), resolved) == nullptr) return settings_path;
  return resolved;
}

constexpr std::string_view temp_prefix = ".settings.json.tmp-";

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

// The process id in a temporary file name of ours (".settings.json.tmp-<pid>-<n>").
std::optional<pid_t> temp_owner(std::string_view name) {
  if (!name.starts_with(temp_prefix)) return std::nullopt;
  name.remove_prefix(temp_prefix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || !number_at(name.substr(dash + 1))) return std::nullopt;
  const auto pid = number_at(name.substr(0, dash));
  if (!pid || *pid == 0 || *pid > static_cast<unsigned long>(INT_MAX)) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

// A save killed before its rename leaves its temporary file behind. Those of processes that
// have ended (or of an earlier process that had our id; saves here run one at a time) are
// removed; anything else, including a save still running in another process, is left alone.
void remove_stale_temp_files(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const int dir_fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const auto owner = temp_owner(entry->d_name);
    if (!owner) continue;
    if (*owner != ::getpid() && !(::kill(*owner, 0) != 0 && errno == ESRCH)) continue;
    struct stat info {};
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    ::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

// Replaces the file at `settings_path` with `text` so that at every moment the
// file holds either the old text or the new one: the text goes to a temporary
// file beside it, reaches the disk, and is then renamed over the old file.
Result<void> replace_file(const std::string& settings_path, std::string_view text) {
  const std::string target = replacement_target(settings_path);
  const std::string folder = parent_folder(target);

  // Keep the permission bits of the file being replaced; a new file gets
  // 0666 less the umask, which the kernel applies to our open().
  struct stat old_info {};
  const bool had_file = ::stat(target.c_str(), &old_info) == 0;

  remove_stale_temp_files(folder);

  static std::atomic<unsigned> counter{0};
  int raw_fd = -1;
  std::string temp_path;
  for (int attempt = 0; attempt < 100 && raw_fd < 0; ++attempt) {
    temp_path = folder + "/" + std::string(temp_prefix) + std::to_string(::getpid()) + "-" +
                std::to_string(counter.fetch_add(1));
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

  // Make the rename itself durable. The new file is in place already, so a
  // failure here is not reported as a failed save.
  io::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace

Result<std::filesystem::path> get_base_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) {
    return std::unexpected(
        Error::io_message("the HOME environment variable is not set, so the settings folder cannot be located"));
  }
  if (!json::is_valid_utf8(home)) {
    return std::unexpected(Error::io_message(
        "the HOME environment variable is not valid UTF-8 text, so the settings folder cannot be located"));
  }
  std::string base = home;
  if (!base.empty() && base.back() != '/') base.push_back('/');
  base += base_dir_name;
  if (auto made = ensure_folder(base); !made) return std::unexpected(made.error());
  return std::filesystem::path(base);
}

Result<Settings> get_settings() {
  auto base = get_base_dir();
  if (!base) return std::unexpected(base.error());
  {
    const std::string path = (*base / settings_file_name).string();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      if (errno != ENOENT) return std::unexpected(Error::io(errno));
      auto again = get_base_dir();
      if (!again) return std::unexpected(again.error());
      Settings defaults{.install_location = (*again / "instances").string(),
                        .instances = {},
                        .last_played = std::nullopt,
                        .settings_version = 1};
      if (auto saved = save_settings(std::move(defaults)); !saved) return std::unexpected(saved.error());
    }
  }
  auto base_again = get_base_dir();
  if (!base_again) return std::unexpected(base_again.error());
  auto text = read_whole_file((*base_again / settings_file_name).string());
  if (!text) return std::unexpected(text.error());
  // A broken file stays as it is: only a save replaces it.
  return json::parse_settings_file(*text);
}

Result<void> save_settings(Settings settings) {
  auto base = get_base_dir();
  if (!base) return std::unexpected(base.error());

  // Rendering can fail only on a path that is not UTF-8; that failure is
  // reported after the install location and the "Saving" line.
  auto text = json::settings_to_pretty_json(settings);

  if (auto made = ensure_folder(settings.install_location); !made) return made;

  std::fputs("Saving\n", stdout);
  std::fflush(stdout);

  if (!text) return std::unexpected(text.error());
  const std::string settings_path = (*base / settings_file_name).string();
  // A file that the next read would refuse is not written.
  if (text->size() > max_settings_size) return std::unexpected(too_large(settings_path));
  return replace_file(settings_path, *text);
}

Result<void> open_settings_command() {
  auto base = get_base_dir();
  if (!base) return std::unexpected(base.error());
  return desktop::open_with_default_application(base->string());
}

}  // namespace vorn
