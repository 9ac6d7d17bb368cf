// One running copy per key: a lock file decides who is first, a Unix socket carries the one
// request a later start may make ("raise").

#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <expected>
#include <list>
#include <optional>
#include <thread>
#include <utility>

#include "io/fd.hpp"

namespace shell {
namespace {

// The first word of the one line a later start sends: "raise", or "raise " plus a message, then a
// line end (built in claim).
constexpr std::string_view raise_request = "raise";
// Sent by the holder after it has called raise. ask_to_raise reads exactly this many bytes and
// compares them.
constexpr std::string_view raised_answer = "ok\n";
// A peer that says nothing is dropped after this long; more than this many at once are refused.
constexpr guint peer_timeout_ms = 5000;
constexpr std::size_t max_peers = 8;
// Sleep between rounds in claim while the holder is neither lockable nor answering.
constexpr auto retry_pause = std::chrono::milliseconds(50);

using Clock = std::chrono::steady_clock;

using vorn::io::UniqueFd;

// Example: failure("cannot open /x", ENOENT) gives "cannot open /x: " followed by strerror's text
// for ENOENT.
std::string failure(std::string_view what, int error) { return std::string(what) + ": " + std::strerror(error); }

// SO_PEERCRED reports the other end's credentials. Any getsockopt failure or short result counts
// as not this user.
bool peer_is_this_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && size == sizeof credentials &&
         credentials.uid == ::geteuid();
}

constexpr const char* lock_name = "instance.lock";
constexpr const char* socket_name = "instance.socket";

// The open folder descriptor is kept so later steps resolve names relative to it with openat,
// unlinkat and fstatat, and so the /proc/self/fd address can reach the socket.
struct Place {
  UniqueFd folder;
  std::string path;
  std::string lock_name;
  std::string socket_name;
  std::string socket_path;  // what goes into the socket address
};

// The meeting folder, private to this user: never reached through a link, and refused when
// another user owns it.
std::expected<Place, std::string> open_place(const std::string& path) {
  if (path.empty() || path.front() != '/') return std::unexpected("the meeting folder must be an absolute path");
  // EEXIST is accepted; the folder found is checked by owner and mode below.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(failure("cannot make " + path, errno));
  Place place;
  place.path = path;
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  place.folder = UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!place.folder.valid()) return std::unexpected(failure("cannot open " + path, errno));
  struct stat about {};
  if (::fstat(place.folder.get(), &about) != 0) return std::unexpected(failure("cannot examine " + path, errno));
  if (about.st_uid != ::geteuid()) return std::unexpected(path + " belongs to another user");
  // Any group or other permission bit is cleared. For example, mode 0755 is changed to 0700, and a
  // failure to change it stops the claim.
  if ((about.st_mode & 077) != 0 && ::fchmod(place.folder.get(), 0700) != 0) {
    return std::unexpected(failure("cannot make " + path + " private", errno));
  }
  place.lock_name = lock_name;
  place.socket_name = socket_name;
  place.socket_path = path + "/" + place.socket_name;
  // A long home makes a path too long for a socket address: the folder's descriptor reaches it.
  if (place.socket_path.size() >= sizeof(sockaddr_un::sun_path)) {
    // Example: a folder opened as descriptor 5 gives "/proc/self/fd/5/instance.socket", which is
    // short whatever the real path is.
    place.socket_path = "/proc/self/fd/" + std::to_string(place.folder.get()) + "/" + place.socket_name;
  }
  return place;
}

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);  // length checked in open_place
  return address;
}

std::expected<UniqueFd, std::string> listen_at(const Place& place) {
  // Only the lock holder gets here: a socket file still there is a crashed copy's.
  if (::unlinkat(place.folder.get(), place.socket_name.c_str(), 0) != 0 && errno != ENOENT) {
    return std::unexpected(failure("cannot remove the old " + place.socket_path, errno));
  }
  // Non-blocking, so the accept loop in on_listener ends when accept4 finds no pending connection.
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) return std::unexpected(failure("cannot make a socket", errno));
  sockaddr_un address = socket_address(place.socket_path);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(failure("cannot bind " + place.socket_path, errno));
  }
  ::fchmodat(place.folder.get(), place.socket_name.c_str(), 0600, 0);  // the folder keeps others out already
  if (::listen(listener.get(), 16) != 0) return std::unexpected(failure("cannot listen on " + place.socket_path, errno));
  return listener;
}

// raised ends the claim as handed_over, absent means try again until the deadline, and stranger
// stops the claim at once.
enum class Answer { raised, absent, stranger };

// Asks the holder of the socket to raise its window and waits for it to say it did. Absent
// covers a holder that is not listening yet and one that went away before answering.
Answer ask_to_raise(const std::string& path, const std::string& request, Clock::time_point deadline) {
  UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!peer.valid()) return Answer::absent;
  sockaddr_un address = socket_address(path);
  // A failed connect covers a missing socket file and a holder that has not bound or listened yet.
  if (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return Answer::absent;
  // Nothing is sent to a socket served by another user.
  if (!peer_is_this_user(peer.get())) return Answer::stranger;
  if (::send(peer.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return Answer::absent;
  }
  std::string heard;
  while (heard.size() < raised_answer.size()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Answer::absent;
    pollfd wait{peer.get(), POLLIN, 0};
    // Each wait is capped at one second and by the deadline. With 2500 ms left, the polls wait at
    // most 1000, 1000 and 500 ms.
    int ready = ::poll(&wait, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) return Answer::absent;
    if (ready <= 0) continue;
    char buffer[8];
    // Only the bytes still missing are asked for, so nothing past the expected answer is read.
    ssize_t got = ::recv(peer.get(), buffer, raised_answer.size() - heard.size(), 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return Answer::absent;
    heard.append(buffer, static_cast<std::size_t>(got));
  }
  // Three bytes other than the expected answer count as absent, so claim retries.
  return heard == raised_answer ? Answer::raised : Answer::absent;
}

}  // namespace

// The first copy's state: the held lock, the listening socket, its GLib watch, the raise callback
// and the connected peers.
struct SingleInstance::Server {
  // One connected later start. watch and timeout are GLib source ids, each 0 when not set, and
  // heard collects bytes until a line end.
  struct Peer {
    Server* server = nullptr;
    UniqueFd fd;
    std::string heard;
    guint watch = 0;
    guint timeout = 0;
  };

  Place place;
  UniqueFd lock;
  UniqueFd listener;
  guint accept_source = 0;
  std::function<void(const std::string&)> raise;
  // A std::list keeps each Peer at a fixed address, which GLib callbacks hold as their data
  // pointer.
  std::list<Peer> peers;

  // Event sources go first so no callback runs on a closed descriptor. Then the peers are dropped,
  // the listener is closed and the socket name is removed.
  ~Server() {
    if (accept_source != 0) g_source_remove(accept_source);
    while (!peers.empty()) drop(&peers.front());
    listener.reset();
    ::unlinkat(place.folder.get(), place.socket_name.c_str(), 0);
    // Removed while still held: a start that opened the old file sees that it is gone and
    // opens the path again (see claim).
    ::unlinkat(place.folder.get(), place.lock_name.c_str(), 0);
  }

  // Removes the peer's sources before erasing it, so no callback gets a pointer to a freed Peer.
  void drop(Peer* peer) {
    if (peer->watch != 0) g_source_remove(peer->watch);
    if (peer->timeout != 0) g_source_remove(peer->timeout);
    peers.remove_if([peer](const Peer& each) { return &each == peer; });
  }

  // Takes every pending connection in one wakeup and returns G_SOURCE_CONTINUE to keep watching.
  static gboolean on_listener(gint /*fd*/, GIOCondition /*condition*/, gpointer data) {
    auto* server = static_cast<Server*>(data);
    for (;;) {
      UniqueFd accepted(::accept4(server->listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!accepted.valid()) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return G_SOURCE_CONTINUE;
      }
      // A peer of another user, or one beyond max_peers, is not added, and no watch is made for
      // it.
      if (!peer_is_this_user(accepted.get()) || server->peers.size() >= max_peers) continue;
      Peer& peer = server->peers.emplace_back();
      peer.server = server;
      peer.fd = std::move(accepted);
      peer.watch = g_unix_fd_add(peer.fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_peer, &peer);
      // A peer that sends no full line within peer_timeout_ms is dropped by on_peer_silent.
      peer.timeout = g_timeout_add(peer_timeout_ms, on_peer_silent, &peer);
    }
  }

  static gboolean on_peer(gint /*fd*/, GIOCondition /*condition*/, gpointer data) {
    auto* peer = static_cast<Peer*>(data);
    Server* server = peer->server;
    char buffer[1024];
    // One read per wakeup. Bytes add up in heard across wakeups until a line end arrives.
    ssize_t got = ::recv(peer->fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
    if (got > 0) peer->heard.append(buffer, static_cast<std::size_t>(got));
    const auto end = peer->heard.find('\n');
    // The line, or all that is buffered while no line end has come, may be at most "raise", one
    // space and max_message bytes long.
    const bool too_long = (end == std::string::npos ? peer->heard.size() : end) > raise_request.size() + 1 + max_message;
    // got of 0 means the peer closed before finishing its line, and a negative value is a read
    // error; in both cases the peer is dropped.
    if (got <= 0 || too_long) {
      server->drop(peer);
      return G_SOURCE_REMOVE;
    }
    if (end == std::string::npos) return G_SOURCE_CONTINUE;
    const std::string line = peer->heard.substr(0, end);
    std::optional<std::string> message;
    // A bare "raise" gives an empty message. "raise hello" gives "hello", while "raisex" or "open"
    // set no message and the peer is dropped.
    if (line == raise_request) message = std::string();
    if (line.size() > raise_request.size() && line.starts_with(raise_request) && line[raise_request.size()] == ' ') {
      message = line.substr(raise_request.size() + 1);
    }
    if (!message || message->find('\0') != std::string::npos) {
      server->drop(peer);
      return G_SOURCE_REMOVE;
    }
    // An empty callback is skipped, but the peer still gets its answer.
    if (server->raise) server->raise(*message);
    ::send(peer->fd.get(), raised_answer.data(), raised_answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    server->drop(peer);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_peer_silent(gpointer data) {
    auto* peer = static_cast<Peer*>(data);
    // Zeroing the id keeps drop from removing the timeout source that is ending by returning
    // G_SOURCE_REMOVE.
    peer->timeout = 0;  // this source ends by returning
    peer->server->drop(peer);
    return G_SOURCE_REMOVE;
  }
};

// Defined here, where Server is a complete type, as std::unique_ptr needs to destroy it.
SingleInstance::SingleInstance() = default;
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() = default;

// Each round opens the lock file and tries to lock it. If locking works, this copy becomes first;
// if the file is held, it asks the holder to raise, and this repeats every retry_pause until
// patience runs out.
SingleInstance SingleInstance::claim(const std::string& folder, std::chrono::milliseconds patience,
                                     const std::string& message) {
  SingleInstance result;
  // The message is checked before any file is touched: it may hold no line end and no more than
  // max_message bytes.
  if (message.size() > max_message || message.find('\n') != std::string::npos) {
    result.reason_ = "the message for the running copy is too long or holds a line end";
    return result;
  }
  // Example: message "open x" gives "raise open x\n", and an empty message gives "raise\n".
  const std::string request =
      std::string(raise_request) + (message.empty() ? std::string() : " " + message) + "\n";
  auto place = open_place(folder);
  if (!place) {
    result.reason_ = place.error();
    return result;
  }
  const Clock::time_point deadline = Clock::now() + patience;
  for (;;) {
    // Opened again each round, so a lock file replaced by an ending copy is the one tried next.
    UniqueFd lock(::openat(place->folder.get(), place->lock_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.valid()) {
      result.reason_ = failure("cannot open the lock file " + place->lock_name, errno);
      return result;
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      struct stat held {}, named {};
      // A lock taken on a file already unlinked by the copy that held it guards nothing. Only when
      // the open file and the name have the same device and inode is the lock real.
      bool same = ::fstat(lock.get(), &held) == 0 &&
                  ::fstatat(place->folder.get(), place->lock_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                  held.st_dev == named.st_dev && held.st_ino == named.st_ino;
      if (!same) continue;  // the copy before us removed this file as it ended: take the new one
      // Who holds it, for a later start that finds us not answering.
      const std::string pid = std::to_string(::getpid()) + "\n";
      if (::ftruncate(lock.get(), 0) == 0) (void)!::pwrite(lock.get(), pid.data(), pid.size(), 0);
      auto listener = listen_at(*place);
      // Without a socket no later start could reach this copy, so the lock name is removed and the
      // claim fails.
      if (!listener) {
        ::unlinkat(place->folder.get(), place->lock_name.c_str(), 0);
        result.reason_ = listener.error();
        return result;
      }
      result.server_ = std::make_unique<Server>();
      result.server_->place = std::move(*place);
      result.server_->lock = std::move(lock);
      result.server_->listener = std::move(*listener);
      result.role_ = Role::first;
      return result;
    }
    // EWOULDBLOCK means another copy holds the lock; any other error ends the claim.
    if (errno != EWOULDBLOCK) {
      result.reason_ = failure("cannot lock " + place->lock_name, errno);
      return result;
    }
    // The unlocked file is closed before asking, and the next round opens it again.
    lock.reset();
    switch (ask_to_raise(place->socket_path, request, deadline)) {
      case Answer::raised:
        result.role_ = Role::handed_over;
        return result;
      case Answer::stranger:
        result.reason_ = place->socket_path + " is served by another user";
        return result;
      case Answer::absent:
        break;
    }
    if (Clock::now() >= deadline) {
      result.role_ = Role::unanswered;
      result.reason_ = "the running copy did not answer";
      UniqueFd held(::openat(place->folder.get(), place->lock_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      char text[32] = {};
      // The holder's pid is read from the lock file's text, at most 31 bytes. If the file is empty
      // or unreadable, holder_ is not set.
      if (held.valid() && ::pread(held.get(), text, sizeof text - 1, 0) > 0) result.holder_ = std::strtol(text, nullptr, 10);
      return result;
    }
    std::this_thread::sleep_for(retry_pause);
  }
}

// Does nothing unless this copy is first. A second call replaces the callback without adding a
// second watch.
void SingleInstance::serve(std::function<void(const std::string& message)> raise) {
  if (role_ != Role::first || !server_) return;
  server_->raise = std::move(raise);
  if (server_->accept_source == 0) {
    // Connections are accepted only from here on; until then they wait in the listen backlog.
    server_->accept_source = g_unix_fd_add(server_->listener.get(), G_IO_IN, Server::on_listener, server_.get());
  }
}

}  // namespace shell
