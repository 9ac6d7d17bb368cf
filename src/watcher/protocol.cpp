/*
 * Writes and strictly parses the one-line JSON messages exchanged between the launcher and a
 * watcher, and sets up the sockets they travel over. The job goes out through job_to_json and is
 * checked field by field by parse_job. Status and stop requests, and the running, start_failed,
 * ended and error messages, each have a writer and a parser. LineReader splits received bytes into
 * lines of bounded length, and send_line writes one line within a time limit. open_socket_folder,
 * listen_in and connect_in place sockets in a private per-user folder, and connect_in checks the
 * peer's user through peer_is_us.
 */
#include "watcher/protocol.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

namespace vorn::watcher {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The output is compact, with no indentation. Invalid UTF-8 inside a string is replaced rather
// than making dump throw.
std::string dump(const OrderedJson& value) { return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }

std::expected<Json, std::string> parse_object(std::string_view text) {
  // Parsing runs with exceptions off, so malformed text yields a discarded value instead of
  // throwing.
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::unexpected("not JSON");
  if (!value.is_object()) return std::unexpected("not a JSON object");
  return value;
}

std::expected<std::string, std::string> text_field(const Json& object, const char* key) {
  const auto found = object.find(key);
  // A missing key and a value of the wrong type give the same error, which names the key.
  if (found == object.end() || !found->is_string()) return std::unexpected(std::string("`") + key + "` must be text");
  return found->get<std::string>();
}

std::expected<std::vector<std::string>, std::string> text_list(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_array()) return std::unexpected(std::string("`") + key + "` must be a list");
  std::vector<std::string> list;
  for (const auto& item : *found) {
    // One non-text item rejects the whole list; no partial list is returned.
    if (!item.is_string()) return std::unexpected(std::string("`") + key + "` must hold only text");
    list.push_back(item.get<std::string>());
  }
  return list;
}

std::optional<int> optional_int(const Json& object, const char* key) {
  const auto found = object.find(key);
  // Absent, non-integer and out-of-range values all give nothing, so callers cannot tell them
  // apart. "3.0" parses as a float and is refused.
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  const auto value = found->get<std::int64_t>();
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int>(value);
}

// Exactly 32 digits from 0-9 and a-f are allowed, so an uppercase "A" is refused.
bool run_id_is_valid(std::string_view id) {
  if (id.size() != 32) return false;
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The socket path goes into sun_path. The `>=` tests leave room for the terminating NUL that
// memcpy copies. The /proc/self/fd form resolves only while folder_fd stays open.
Result<sockaddr_un> address_in(int folder_fd, const std::filesystem::path& folder, const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (folder / name).string();
  // Through the folder's descriptor, the path stays short whatever the home's length.
  if (path.size() >= sizeof address.sun_path) path = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + name;
  if (path.size() >= sizeof address.sun_path) return std::unexpected(Error::io(ENAMETOOLONG));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

}  // namespace

// ordered_json keeps the keys in this order. The environment goes out as a list of [name, value]
// pairs, so duplicate names and their order survive, which a JSON object would not allow.
std::string job_to_json(const Job& job) {
  OrderedJson environment = OrderedJson::array();
  for (const auto& [name, value] : job.request.environment) environment.push_back(OrderedJson::array({name, value}));
  OrderedJson value;
  value["base"] = job.base;
  value["instance"] = job.instance;
  value["instance_path"] = job.instance_path;
  value["run_id"] = job.run_id;
  value["program"] = job.request.program;
  value["arguments"] = job.request.arguments;
  value["environment"] = std::move(environment);
  value["working_folder"] = job.request.working_folder;
  return dump(value);
}

std::expected<Job, std::string> parse_job(std::string_view text) {
  auto object = parse_object(text);
  if (!object) return std::unexpected(object.error());
  Job job;
  // Each required text field is moved straight into its member through a pointer. The first one
  // that is missing or not text ends the parse with its error. Keys not named anywhere here are
  // ignored.
  for (auto [key, field] : {std::pair{"base", &job.base}, std::pair{"instance", &job.instance},
                            std::pair{"instance_path", &job.instance_path}, std::pair{"run_id", &job.run_id},
                            std::pair{"program", &job.request.program},
                            std::pair{"working_folder", &job.request.working_folder}}) {
    auto value = text_field(*object, key);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  // The id is checked only after every text field has been read, so a missing field is reported
  // before a malformed id.
  if (!run_id_is_valid(job.run_id)) return std::unexpected("`run_id` must be 32 hexadecimal digits");
  // Without a base folder (no HOME) the game still starts, with no log, time or socket.
  if (!job.base.empty() && job.base.front() != '/') return std::unexpected("`base` must be an absolute path");
  auto arguments = text_list(*object, "arguments");
  if (!arguments) return std::unexpected(arguments.error());
  job.request.arguments = std::move(*arguments);
  const auto environment = object->find("environment");
  // [["HOME","/x"]] is accepted; an object such as {"HOME":"/x"} or a pair of three items is
  // refused.
  if (environment == object->end() || !environment->is_array()) return std::unexpected("`environment` must be a list");
  for (const auto& pair : *environment) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      return std::unexpected("`environment` must hold pairs of text");
    }
    job.request.environment.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return job;
}

// A status request carries only its kind. A stop request carries the grace in whole milliseconds,
// and parse_request requires that to be its only other key.
std::string request_line(const Request& request) {
  OrderedJson value;
  if (request.kind == Request::Kind::status) {
    value["request"] = "status";
  } else {
    value["request"] = "stop";
    value["grace_ms"] = request.grace.count();
  }
  return dump(value);
}

std::expected<Request, std::string> parse_request(std::string_view line) {
  auto object = parse_object(line);
  if (!object) return std::unexpected(object.error());
  auto kind = text_field(*object, "request");
  if (!kind) return std::unexpected(kind.error());
  if (*kind == "status") {
    // Extra keys are refused here, unlike in parse_job: {"request":"status","x":1} fails.
    if (object->size() != 1) return std::unexpected("status takes nothing more");
    return Request{};
  }
  if (*kind == "stop") {
    const auto grace = object->find("grace_ms");
    // is_number_unsigned refuses negatives and fractions, so 1500 passes but -1 and 1.5 do not.
    // Once it is bounded by longest_grace, reading the value as signed is exact.
    if (object->size() != 2 || grace == object->end() || !grace->is_number_unsigned() ||
        grace->get<std::uint64_t>() > static_cast<std::uint64_t>(longest_grace.count())) {
      return std::unexpected("stop takes `grace_ms`, from 0 to 600000");
    }
    return Request{.kind = Request::Kind::stop, .grace = std::chrono::milliseconds(grace->get<std::int64_t>())};
  }
  return std::unexpected("unknown request");
}

std::optional<std::string> signal_name(int signal) {
  // Numbers outside 1..NSIG-1 skip the call. sigabbrev_np gives the name without its prefix, so 9
  // gives "KILL" and then "SIGKILL"; a number with no known name gives nothing.
  const char* abbrev = signal > 0 && signal < NSIG ? ::sigabbrev_np(signal) : nullptr;
  if (abbrev == nullptr) return std::nullopt;
  return std::string("SIG") + abbrev;
}

std::string message_line(const Message& message) {
  OrderedJson value;
  // Any alternative other than Running, StartFailed or Ended falls to the last branch and is read
  // as Refused, written with type "error".
  if (const auto* running = std::get_if<Running>(&message)) {
    value["type"] = "running";
    value["run_id"] = running->run_id;
    value["instance"] = running->instance;
    value["instance_path"] = running->instance_path;
    value["pid"] = running->pid;
    value["started_at"] = running->started_at_ms;
    value["log"] = running->log;
    value["stopping"] = running->stopping;
  } else if (const auto* failed = std::get_if<StartFailed>(&message)) {
    value["type"] = "start_failed";
    value["reason"] = failed->reason;
  } else if (const auto* ended = std::get_if<Ended>(&message)) {
    value["type"] = "ended";
    // A missing exit code, signal or signal name is written as JSON null rather than left out, so
    // these keys are present in every ended line.
    value["exit_code"] = ended->exit_code ? OrderedJson(*ended->exit_code) : OrderedJson(nullptr);
    value["signal"] = ended->signal ? OrderedJson(*ended->signal) : OrderedJson(nullptr);
    const auto name = ended->signal ? signal_name(*ended->signal) : std::nullopt;
    value["signal_name"] = name ? OrderedJson(*name) : OrderedJson(nullptr);
    value["run_seconds"] = ended->run_seconds;
    value["stopped"] = ended->stopped;
    value["output_tail"] = ended->output_tail;
  } else {
    value["type"] = "error";
    value["message"] = std::get<Refused>(message).message;
  }
  return dump(value);
}

// Unlike parse_request, this parser ignores keys it does not know.
std::expected<Message, std::string> parse_message(std::string_view line) {
  auto object = parse_object(line);
  if (!object) return std::unexpected(object.error());
  auto type = text_field(*object, "type");
  if (!type) return std::unexpected(type.error());
  if (*type == "running") {
    Running running;
    for (auto [key, field] : {std::pair{"run_id", &running.run_id}, std::pair{"instance", &running.instance},
                              std::pair{"instance_path", &running.instance_path}, std::pair{"log", &running.log}}) {
      auto value = text_field(*object, key);
      if (!value) return std::unexpected(value.error());
      *field = std::move(*value);
    }
    const auto pid = optional_int(*object, "pid");
    const auto started = object->find("started_at");
    const auto stopping = object->find("stopping");
    // optional_int has already refused non-integers and values outside 32 bits. Zero and negative
    // ids are refused here.
    if (!pid || *pid <= 0) return std::unexpected("`pid` must be a process id");
    if (started == object->end() || !started->is_number_integer()) return std::unexpected("`started_at` must be a time");
    if (stopping == object->end() || !stopping->is_boolean()) return std::unexpected("`stopping` must be true or false");
    running.pid = *pid;
    running.started_at_ms = started->get<std::int64_t>();
    running.stopping = stopping->get<bool>();
    return running;
  }
  if (*type == "start_failed") {
    auto reason = text_field(*object, "reason");
    if (!reason) return std::unexpected(reason.error());
    return StartFailed{std::move(*reason)};
  }
  if (*type == "ended") {
    Ended ended;
    // Missing, null and non-integer values all read as nothing, which matches the nulls that
    // message_line writes.
    ended.exit_code = optional_int(*object, "exit_code");
    ended.signal = optional_int(*object, "signal");
    const auto seconds = object->find("run_seconds");
    const auto stopped = object->find("stopped");
    // is_number accepts both integers and floats, so 3 and 2.5 are both durations; only negatives
    // are refused.
    if (seconds == object->end() || !seconds->is_number() || seconds->get<double>() < 0) {
      return std::unexpected("`run_seconds` must be a duration");
    }
    if (stopped == object->end() || !stopped->is_boolean()) return std::unexpected("`stopped` must be true or false");
    auto tail = text_list(*object, "output_tail");
    if (!tail) return std::unexpected(tail.error());
    ended.run_seconds = seconds->get<double>();
    ended.stopped = stopped->get<bool>();
    ended.output_tail = std::move(*tail);
    return ended;
  }
  if (*type == "error") {
    auto text = text_field(*object, "message");
    if (!text) return std::unexpected(text.error());
    return Refused{std::move(*text)};
  }
  return std::unexpected("unknown message");
}

// pending_ holds the received bytes. start_ marks where the next unreturned line begins, and
// scanned_ marks how far a newline has already been looked for, so a long partial line is not
// searched again on every feed. The return value says whether reading can go on.
bool LineReader::feed(std::string_view bytes) {
  if (overflow_) return false;
  // What was read before is dropped only now and then, so a burst of lines costs its length.
  if (start_ > 0 && start_ >= pending_.size() / 2) {
    pending_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
  pending_.append(bytes);
  // Only the first newline after scanned_ is checked here. Its line is too long when its length,
  // newline included, exceeds max_line; without a newline, the partial line alone must stay within
  // it. Once overflow_ is set, feed and next give nothing for good.
  const auto end = pending_.find('\n', scanned_);
  if (end == std::string::npos) {
    scanned_ = pending_.size();
    if (pending_.size() - start_ > max_line) overflow_ = true;
  } else if (end + 1 - start_ > max_line) {
    overflow_ = true;
  }
  return !overflow_;
}

std::optional<std::string> LineReader::next() {
  if (overflow_) return std::nullopt;
  // The returned line drops its newline. A trailing partial line stays pending until a later feed
  // completes it.
  const auto end = pending_.find('\n', std::max(scanned_, start_));
  if (end == std::string::npos) {
    scanned_ = pending_.size();
    return std::nullopt;
  }
  // This repeats feed's length test for the lines after the first newline in a chunk, which feed
  // did not measure.
  if (end + 1 - start_ > max_line) {
    overflow_ = true;
    return std::nullopt;
  }
  std::string line = pending_.substr(start_, end - start_);
  start_ = end + 1;
  scanned_ = start_;
  return line;
}

Result<io::UniqueFd> open_socket_folder(const std::filesystem::path& base, bool create) {
  const auto path = base / folder_name;
  // An existing folder is accepted as it is. O_NOFOLLOW then refuses a symbolic link in its place.
  if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(Error::io(errno));
  io::UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return std::unexpected(Error::io(errno));
  struct stat about {};
  if (::fstat(folder.get(), &about) != 0) return std::unexpected(Error::io(errno));
  // The checks run on the opened descriptor, so they apply to the same folder the sockets will
  // use. A folder owned by another user is refused, and any group or other permission bits are
  // cleared.
  if (about.st_uid != ::geteuid()) return std::unexpected(Error::io_message(path.string() + " belongs to another user"));
  if ((about.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0) return std::unexpected(Error::io(errno));
  return folder;
}

Result<io::UniqueFd> listen_in(int folder_fd, const std::filesystem::path& folder, const std::string& name) {
  auto address = address_in(folder_fd, folder, name);
  if (!address) return std::unexpected(address.error());
  // The listener is non-blocking, so accepting on it never holds the caller; the backlog is 16
  // pending connections.
  io::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) return std::unexpected(Error::io(errno));
  // A run id is new with every start: a socket of that name cannot be anyone else's.
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(listener.get(), 16) != 0) {
    return std::unexpected(Error::io(errno));
  }
  return listener;
}

Result<io::UniqueFd> connect_in(int folder_fd, const std::filesystem::path& folder, const std::string& name) {
  auto address = address_in(folder_fd, folder, name);
  if (!address) return std::unexpected(address.error());
  io::UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!peer.valid()) return std::unexpected(Error::io(errno));
  if (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return std::unexpected(Error::io(errno));
  }
  // When the listener belongs to another user, the descriptor closes on return and the connection
  // is dropped.
  if (!peer_is_us(peer.get())) return std::unexpected(Error::io_message(name + " is served by another user"));
  return peer;
}

bool peer_is_us(int socket_fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  // A failed or short credentials read counts as not us, as does a different effective user id.
  return ::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && size == sizeof credentials &&
         credentials.uid == ::geteuid();
}

// Sends the line plus a newline without blocking. When the socket is full, the loop waits in poll
// for room until the deadline. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
// The result is false on any other error or when patience runs out, possibly after part of the
// line was sent.
bool send_line(int socket_fd, const std::string& line, std::chrono::milliseconds patience) {
  const std::string bytes = line + "\n";
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(socket_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    // The time left is rounded down to whole milliseconds, so less than 1 ms left counts as
    // expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The result of poll is not checked; the next send shows whether room appeared.
    pollfd wait{socket_fd, POLLOUT, 0};
    ::poll(&wait, 1, static_cast<int>(left.count()));
  }
  return true;
}

}  // namespace vorn::watcher
