#include <glib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "desktop/opener.hpp"
#include "games/start.hpp"
#include "instance_manager/instance_manager.hpp"

namespace vorn {
namespace {

void report_launch_failure(const std::string& cause) {
  std::fprintf(stderr, "Failed opening game: %s\n", cause.c_str());
  std::fflush(stderr);
}

void forget_child(GPid pid, gint /*status*/, gpointer /*data*/) { g_spawn_close_pid(pid); }

}  // namespace

bool is_instance(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat info {};
  return ::stat(games::game_program(path).c_str(), &info) == 0;
}

void open_instance(const Instance& instance) {
  auto pid = games::start_process(games::game_start_request(instance));
  if (!pid) {
    report_launch_failure(pid.error().message());
    return;
  }
  // We never wait for the game; the main loop reaps it when it ends so that
  // finished games do not linger as zombies.
  g_child_watch_add(*pid, forget_child, nullptr);
}

Result<void> open_path(const std::string& path) { return desktop::open_with_default_application(path); }

}  // namespace vorn
