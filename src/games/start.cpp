#include "games/start.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string_view>

extern char** environ;

namespace vorn::games {
namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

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

// Our environment with the request's additions; a name given twice keeps the last value.
Result<std::vector<std::string>> environment_for(const StartRequest& request) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  for (const auto& [name, value] : request.environment) {
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value)) {
      return std::unexpected(Error::io_message("invalid environment variable name or value: " + name));
    }
    const std::string prefix = name + "=";
    std::erase_if(entries, [&](const std::string& e) { return e.starts_with(prefix); });
    entries.push_back(prefix + value);
  }
  return entries;
}

int configure(SpawnSetup& setup, const StartRequest& request, const Placement& placement) {
  if (int rc = posix_spawnattr_init(&setup.attributes); rc != 0) return rc;
  setup.attributes_ready = true;
  if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) return rc;
  setup.actions_ready = true;

  // The game gets a broken pipe as a normal program would, whatever we do with SIGPIPE
  // ourselves, and starts with no signals blocked.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t empty;
  sigemptyset(&empty);
  if (int rc = posix_spawnattr_setsigdefault(&setup.attributes, &defaults); rc != 0) return rc;
  if (int rc = posix_spawnattr_setsigmask(&setup.attributes, &empty); rc != 0) return rc;
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (placement.own_process_group) {
    // A group of its own, led by the game, so that stopping it reaches its children too and
    // nothing else.
    flags |= POSIX_SPAWN_SETPGROUP;
    if (int rc = posix_spawnattr_setpgroup(&setup.attributes, 0); rc != 0) return rc;
  }
  if (int rc = posix_spawnattr_setflags(&setup.attributes, flags); rc != 0) return rc;

  if (placement.input_fd >= 0) {
    if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, placement.input_fd, STDIN_FILENO); rc != 0) {
      return rc;
    }
  }
  if (placement.output_fd >= 0) {
    for (int target : {STDOUT_FILENO, STDERR_FILENO}) {
      if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, placement.output_fd, target); rc != 0) return rc;
    }
  }
  if (placement.only_standard_descriptors) {
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1); rc != 0) return rc;
  }
  // The program finds its files next to it by relative path.
  if (!request.working_folder.empty()) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_folder.c_str()); rc != 0) {
      return rc;
    }
  }
  return 0;
}

}  // namespace

std::string game_program(const std::string& folder) {
  if (folder.empty()) return "./subrosa.x64";
  if (folder.back() == '/') return folder + "./subrosa.x64";
  return folder + "/./subrosa.x64";
}

StartRequest game_start_request(const Instance& instance) {
  return {.program = game_program(instance.path), .arguments = {}, .environment = {}, .working_folder = instance.path};
}

Result<pid_t> start_process(const StartRequest& request, const Placement& placement) {
  // A NUL would cut a name short and start a program from somewhere else.
  if (has_nul(request.program) || has_nul(request.working_folder)) {
    return std::unexpected(Error::io_message("file name contained an unexpected NUL byte"));
  }
  for (const auto& argument : request.arguments) {
    if (has_nul(argument)) return std::unexpected(Error::io_message("argument contained an unexpected NUL byte"));
  }
  if (request.program.empty()) return std::unexpected(Error::io(ENOENT));
  auto environment = environment_for(request);
  if (!environment) return std::unexpected(environment.error());

  SpawnSetup setup;
  if (int rc = configure(setup, request, placement); rc != 0) return std::unexpected(Error::io(rc));

  const bool looked_up = request.program.find('/') == std::string::npos;
  // The child changes folder before it starts the program, so a relative program path is
  // anchored at our own working directory first.
  std::string exec_path = request.program;
  if (!looked_up && exec_path.front() != '/' && !request.working_folder.empty()) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return std::unexpected(Error::io(errno));
    exec_path = std::string(cwd) + "/" + exec_path;
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const auto& argument : request.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : *environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int rc = looked_up
                     ? posix_spawnp(&pid, exec_path.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data())
                     : posix_spawn(&pid, exec_path.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(Error::io(rc));
  return pid;
}

}  // namespace vorn::games
