#pragma once

// What the launcher and a game's watcher say to each other, written down once for both sides.
//
// The launcher starts `vorn-watcher` with the job as one JSON object on its standard input and
// one end of a connected Unix stream socket as its standard output. The watcher answers there
// first with `running` or `start_failed`; later it serves requests there as on its own socket.
//
// Every watcher also listens on <base>/watchers/<run id>.socket (a folder of mode 0700 of the
// same user), so that any launcher of that base folder, also one opened later, finds the games
// that run. A peer of another user is refused.
//
// Messages are single lines of JSON, at most `max_line` bytes with the line end.
//   peer → watcher: {"request": "status"}
//                   {"request": "stop", "grace_ms": N}
//   watcher → peer: {"type": "running", "run_id", "instance", "instance_path", "pid",
//                    "started_at" (ms since the epoch), "log", "stopping"}   (to status and stop)
//                   {"type": "start_failed", "reason"}                       (first line only)
//                   {"type": "ended", "exit_code", "signal", "signal_name", "run_seconds",
//                    "stopped", "output_tail"}            (to every peer still connected at the end)
//                   {"type": "error", "message"}          (to a malformed request; nothing changes)

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.hpp"
#include "games/start.hpp"
#include "io/fd.hpp"

namespace vorn::watcher {

inline constexpr std::size_t max_line = 1U << 20;
inline constexpr const char* folder_name = "watchers";
inline constexpr std::string_view socket_suffix = ".socket";
// The longest grace a peer may ask for.
inline constexpr std::chrono::milliseconds longest_grace{10 * 60 * 1000};

// What a watcher is started to do.
struct Job {
  std::string base;           // the launcher's base folder: logs, time played, sockets
  std::string instance;       // the instance's name when the game starts
  std::string instance_path;  // its folder
  std::string run_id;         // 32 hex digits, unique per start
  games::StartRequest request;
  friend bool operator==(const Job&, const Job&) = default;
};
std::string job_to_json(const Job& job);
std::expected<Job, std::string> parse_job(std::string_view text);

struct Request {
  enum class Kind { status, stop };
  Kind kind = Kind::status;
  std::chrono::milliseconds grace{0};
  friend bool operator==(const Request&, const Request&) = default;
};
std::string request_line(const Request& request);
// A line without its line end. A malformed request is refused with the reason.
std::expected<Request, std::string> parse_request(std::string_view line);

struct Running {
  std::string run_id;
  std::string instance;
  std::string instance_path;
  pid_t pid = 0;
  std::int64_t started_at_ms = 0;
  std::string log;
  bool stopping = false;
  friend bool operator==(const Running&, const Running&) = default;
};
struct StartFailed {
  std::string reason;
  friend bool operator==(const StartFailed&, const StartFailed&) = default;
};
struct Ended {
  std::optional<int> exit_code;
  std::optional<int> signal;
  double run_seconds = 0;
  bool stopped = false;
  std::vector<std::string> output_tail;
  friend bool operator==(const Ended&, const Ended&) = default;
};
struct Refused {
  std::string message;
  friend bool operator==(const Refused&, const Refused&) = default;
};
using Message = std::variant<Running, StartFailed, Ended, Refused>;
std::string message_line(const Message& message);
std::expected<Message, std::string> parse_message(std::string_view line);

// "SIGTERM" for 15; nothing for a number that names no signal.
std::optional<std::string> signal_name(int signal);

// Collects bytes into lines. A line longer than max_line is an error: the peer is dropped.
class LineReader {
 public:
  // Adds bytes; false once a line has grown beyond max_line.
  bool feed(std::string_view bytes);
  // The next whole line without its end, when there is one.
  std::optional<std::string> next();

 private:
  std::string pending_;
  std::size_t start_ = 0;    // where the next line begins in pending_
  std::size_t scanned_ = 0;  // up to where pending_ holds no line end after start_
  bool overflow_ = false;
};

// The private folder of the watchers' sockets: made (mode 0700) when `create`, never through a
// link, and refused unless it is a folder of ours that others cannot enter.
Result<io::UniqueFd> open_socket_folder(const std::filesystem::path& base, bool create);
// A socket in that folder; a path too long for a socket address is reached through the folder's
// descriptor instead.
Result<io::UniqueFd> listen_in(int folder_fd, const std::filesystem::path& folder, const std::string& name);
Result<io::UniqueFd> connect_in(int folder_fd, const std::filesystem::path& folder, const std::string& name);
// Whether the peer at the other end is a process of our own user.
bool peer_is_us(int socket_fd);

// Sends all of `line` plus its end; false when the peer is gone or does not take it in time.
bool send_line(int socket_fd, const std::string& line, std::chrono::milliseconds patience);

}  // namespace vorn::watcher
