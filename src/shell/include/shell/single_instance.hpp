#pragma once

// One running copy of an application per meeting folder. The first start claims the folder; a
// later start with the same folder asks the running copy to raise its window and then ends,
// without needing a desktop session bus. The folder is the application's own (for a launcher,
// one beside the data it protects, so that every start on that data meets there whatever its
// environment), made private to the user: a lock file, held for the life of the claim and naming
// its holder, and a Unix socket. The lock goes with the process, so a crashed copy's leftovers
// never block the next start.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace shell {

class SingleInstance {
 public:
  enum class Role {
    first,        // this process holds the key and serves the requests of later starts
    handed_over,  // the copy that holds the key has raised its window; this process should end
    alone,        // no handover could be set up; this process runs as if there were none
    unanswered,   // a copy holds the folder but did not answer (hung): this process must not run
  };

  // Claims `folder` (made when missing; its parent must exist) for this process, or hands over
  // to the process that holds it. Waits at most `patience` for a running copy that is still
  // starting or is shutting down.
  // A later start may hand the running copy a one-line `message` (at most max_message bytes, no
  // line end) with its raise request, for example what it was asked to open.
  [[nodiscard]] static SingleInstance claim(const std::string& folder,
                                            std::chrono::milliseconds patience = std::chrono::seconds(15),
                                            const std::string& message = {});
  static constexpr std::size_t max_message = 4000;
  // A process that takes no part: role alone.
  SingleInstance();

  SingleInstance(SingleInstance&&) noexcept;
  SingleInstance& operator=(SingleInstance&&) noexcept;
  // Gives the key up: the socket and the lock file are removed.
  ~SingleInstance();

  [[nodiscard]] Role role() const { return role_; }
  // Why the role is alone or unanswered (empty otherwise).
  [[nodiscard]] const std::string& reason() const { return reason_; }
  // Role unanswered: the process id the holder wrote into the lock file (0 when unknown).
  [[nodiscard]] long holder() const { return holder_; }

  // Role first only; call on the thread that runs the default main context. From then on, each
  // request of a later start calls `raise` there with the message it carried (empty when none).
  // A request can ask for nothing else: anything but a raise request is dropped, and so is a
  // peer of another user.
  void serve(std::function<void(const std::string& message)> raise);

  struct Server;

 private:
  Role role_ = Role::alone;
  std::string reason_;
  long holder_ = 0;
  std::unique_ptr<Server> server_;
};

}  // namespace shell
