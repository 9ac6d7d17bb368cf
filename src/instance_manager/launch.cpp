#include <glib.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <string>

#include "desktop/opener.hpp"
#include "instance_manager/instance_manager.hpp"

extern char** environ;

namespace vorn {
namespace {

// The game executable, joined to the instance folder as written: "/games/a"
// gives "/games/a/./subrosa.x64".
std::string game_program(const std::string& folder) {
  if (folder.empty()) return "./subrosa.x64";
  if (folder.back() == '/') return folder + "./subrosa.x64";
  return folder + "/./subrosa.x64";
}

void report_launch_failure(const std::string& cause) {
  std::fprintf(stderr, "Failed opening game: %s\n", cause.c_str());
  std::fflush(stderr);
}

// Frees the spawn attributes and file actions on every path out.
struct SpawnSetup {
  posix_spawnattr_t attributes{};
  posix_spawn_file_actions_t actions{};
  bool attributes_ready = false;
  bool actions_ready = false;
  SpawnSetup() = default;
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
  }
};

// Spawns the game; returns 0 or the errno of what failed.
int spawn_game(const std::string& program, const std::string& folder, pid_t* pid) {
  SpawnSetup setup;
  if (int rc = posix_spawnattr_init(&setup.attributes); rc != 0) return rc;
  setup.attributes_ready = true;
  if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) return rc;
  setup.actions_ready = true;

  // The game gets a broken pipe as a normal program would, whatever we do with
  // SIGPIPE ourselves, and starts with no signals blocked.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t empty;
  sigemptyset(&empty);
  if (int rc = posix_spawnattr_setsigdefault(&setup.attributes, &defaults); rc != 0) return rc;
  if (int rc = posix_spawnattr_setsigmask(&setup.attributes, &empty); rc != 0) return rc;
  if (int rc = posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK); rc != 0) {
    return rc;
  }
  // The game finds its files next to it by relative path. The empty folder
  // means our own working directory.
  if (!folder.empty()) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str()); rc != 0) return rc;
  }

  // The child changes folder before it starts the program, so a relative
  // program path is anchored at our own working directory first.
  std::string exec_path = program;
  if (program.front() != '/' && !folder.empty()) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return errno;
    exec_path = std::string(cwd) + "/" + program;
  }
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  return posix_spawn(pid, exec_path.c_str(), &setup.actions, &setup.attributes, argv, environ);
}

void forget_child(GPid pid, gint /*status*/, gpointer /*data*/) { g_spawn_close_pid(pid); }

}  // namespace

bool is_instance(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat info {};
  return ::stat(game_program(path).c_str(), &info) == 0;
}

void open_instance(const Instance& instance) {
  // A NUL would cut the path short and start a program from somewhere else.
  if (instance.path.find('\0') != std::string::npos) {
    report_launch_failure("file name contained an unexpected NUL byte");
    return;
  }
  const std::string program = game_program(instance.path);
  pid_t pid = 0;
  if (int rc = spawn_game(program, instance.path, &pid); rc != 0) {
    report_launch_failure(os_error_text(rc));
    return;
  }
  // We never wait for the game; the main loop reaps it when it ends so that
  // finished games do not linger as zombies.
  g_child_watch_add(pid, forget_child, nullptr);
}

Result<void> open_path(const std::string& path) { return desktop::open_with_default_application(path); }

}  // namespace vorn
