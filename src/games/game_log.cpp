/*
 * Keeps each instance's game output in <base>/logs/<escaped name>, and every path is built through
 * log_folder_name, so one instance name always gives one folder. open_run_log moves latest.log
 * over previous.log and then opens a new latest.log twice: a write end for the game and a read end
 * with its own offset for following it. remove_logs and move_logs delete or hand over those two
 * files and their folder, and newest_log checks that the current file is there and is a regular
 * file. Failures come back as Error::io with the system's text.
 */
#include "games/game_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace vorn::games {
namespace {

constexpr const char* logs_folder = "logs";
constexpr const char* newest_name = "latest.log";
constexpr const char* previous_name = "previous.log";
// Well below the usual 255-byte limit on a name, with room for the checksum.
constexpr std::size_t longest_folder_name = 180;

// 64-bit FNV-1a over every byte of the raw instance name, used only as the checksum of a shortened
// folder name.
std::uint64_t fnv1a(const std::string& text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// An existing entry is accepted only after stat shows it is a directory, so a plain file in the
// way fails with ENOTDIR.
Result<void> ensure_folder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(Error::io(errno));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(Error::io(ENOTDIR));
    return {};
  }
  return std::unexpected(Error::io(errno));
}

}  // namespace

std::string log_folder_name(const std::string& instance_name) {
  std::string name;
  for (std::size_t i = 0; i < instance_name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(instance_name[i]);
    // A leading '.' is escaped, so no folder is hidden or named "." or "..": for example ".."
    // becomes "%2E.".
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || (c == '.' && i > 0);
    if (plain) {
      name.push_back(static_cast<char>(c));
    } else {
      char escaped[4];
      // Four bytes hold '%', two hex digits and the terminator, so byte 0x20 becomes "%20".
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      name += escaped;
    }
  }
  // Escapes always carry two digits after '%', so "%" alone stands only for the empty name.
  if (name.empty()) return "%";
  if (name.size() > longest_folder_name) {
    char sum[20];
    std::snprintf(sum, sizeof sum, "%016llx", static_cast<unsigned long long>(fnv1a(instance_name)));
    // 180 - 17 = 163 bytes of prefix, then '~' and 16 hex digits, for exactly 180. A literal '~'
    // is always escaped as %7E, so a shortened name never equals an unshortened one.
    name = name.substr(0, longest_folder_name - 17) + "~" + sum;
  }
  return name;
}

std::filesystem::path log_folder(const std::filesystem::path& base, const std::string& instance_name) {
  return base / logs_folder / log_folder_name(instance_name);
}

Result<RunLog> open_run_log(const std::filesystem::path& base, const std::string& instance_name) {
  if (auto made = ensure_folder(base / logs_folder); !made) return std::unexpected(made.error());
  const auto folder = log_folder(base, instance_name);
  if (auto made = ensure_folder(folder); !made) return std::unexpected(made.error());
  const auto newest = folder / newest_name;
  // ENOENT means there is no newest log yet, as on an instance's first run.
  if (::rename(newest.c_str(), (folder / previous_name).c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(Error::io(errno));
  }
  // O_APPEND: the game's standard output and error share the file and never overwrite each other.
  io::UniqueFd write_end(
      ::open(newest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
  if (!write_end.valid()) return std::unexpected(Error::io(errno));
  // The read end is opened separately so that following the log does not share the writer's
  // offset.
  io::UniqueFd read_end(::open(newest.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!read_end.valid()) return std::unexpected(Error::io(errno));
  return RunLog{newest, std::move(write_end), std::move(read_end)};
}

Result<void> remove_logs(const std::filesystem::path& base, const std::string& instance_name) {
  const auto folder = log_folder(base, instance_name);
  for (const char* name : {newest_name, previous_name}) {
    if (::unlink((folder / name).c_str()) != 0 && errno != ENOENT) return std::unexpected(Error::io(errno));
  }
  // Anything else in there is not ours to remove.
  if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) return std::unexpected(Error::io(errno));
  return {};
}

Result<void> move_logs(const std::filesystem::path& base, const std::string& from, const std::string& to) {
  const auto source = log_folder(base, from);
  const auto target = log_folder(base, to);
  // Two names that map to the same folder need no move, and removing the target here would delete
  // the source's own logs.
  if (source == target) return {};
  // What is left in the target is not ours: the move fails rather than mix it in.
  if (auto removed = remove_logs(base, to); !removed) return removed;
  // ENOENT means `from` has no logs, which leaves `to` empty after the removal above.
  if (::rename(source.c_str(), target.c_str()) != 0 && errno != ENOENT) return std::unexpected(Error::io(errno));
  return {};
}

Result<std::filesystem::path> newest_log(const std::filesystem::path& base, const std::string& instance_name) {
  const auto path = log_folder(base, instance_name) / newest_name;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::unexpected(Error::io_message("There is no log of " + instance_name + " yet"));
    return std::unexpected(Error::io(errno));
  }
  if (!S_ISREG(info.st_mode)) return std::unexpected(Error::io_message(path.string() + " is not a regular file"));
  return path;
}

std::vector<std::string> last_lines(int fd, std::size_t count) {
  constexpr off_t window = 64 * 1024;
  struct stat info {};
  if (count == 0 || ::fstat(fd, &info) != 0) return {};
  // With a 100 KiB file, reading starts at 36 KiB; with a 10 KiB file, it starts at 0.
  const off_t start = std::max<off_t>(0, info.st_size - window);
  std::string text(static_cast<std::size_t>(info.st_size - start), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, start + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::vector<std::string> lines;
  // An empty file, or one holding only "\n", has no lines.
  if (text.empty() && start == 0) return lines;
  std::size_t end = text.size();
  while (lines.size() < count) {
    // Each pass looks for the newline before `end`, so the lines are gathered from last to first.
    const auto newline = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
    const std::size_t begin = newline == std::string::npos ? 0 : newline + 1;
    // The first line of a window that starts mid-file may be cut: leave it out.
    if (newline == std::string::npos && start > 0) break;
    std::string line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (newline == std::string::npos) break;
    end = newline;
  }
  // Reversed to restore file order.
  std::reverse(lines.begin(), lines.end());
  return lines;
}

}  // namespace vorn::games
