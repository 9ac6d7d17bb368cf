#pragma once

// Each instance's game output: <base>/logs/<instance>/latest.log for the newest run and
// previous.log beside it for the one before; older runs are gone.

#include <filesystem>
#include <string>
#include <vector>

#include "error.hpp"
#include "io/fd.hpp"

namespace vorn::games {

// The folder name that stands for an instance name: letters, digits, '-', '_' and inner '.'
// as they are, every other byte as %XX, and a very long name cut short with a checksum of the
// whole so that two names never share a folder.
std::string log_folder_name(const std::string& instance_name);

// The folder of an instance's logs under `base`.
std::filesystem::path log_folder(const std::filesystem::path& base, const std::string& instance_name);

struct RunLog {
  std::filesystem::path path;
  io::UniqueFd write_end;  // handed to the game as its standard output and error
  io::UniqueFd read_end;   // where we follow what the game writes
};

// Moves the newest log aside as the previous one (replacing that) and opens a new, empty
// newest log, creating the folders it needs.
Result<RunLog> open_run_log(const std::filesystem::path& base, const std::string& instance_name);

// Gives the logs of `from` to `to`, an instance that was renamed. Logs that an instance no longer
// listed left under `to` go first, so that they are never taken for the renamed one's.
Result<void> move_logs(const std::filesystem::path& base, const std::string& from, const std::string& to);

// Removes the instance's logs (and their folder, when nothing else is in it).
Result<void> remove_logs(const std::filesystem::path& base, const std::string& instance_name);

// The newest log of the instance, or an error naming why there is none.
Result<std::filesystem::path> newest_log(const std::filesystem::path& base, const std::string& instance_name);

// The last `count` lines of the file open at `fd` (read from its end, at most 64 KiB), without
// their line ends. A last line with no line end counts as a line.
std::vector<std::string> last_lines(int fd, std::size_t count);

}  // namespace vorn::games
