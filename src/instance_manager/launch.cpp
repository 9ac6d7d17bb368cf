#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/opener.hpp"
#include "games/start.hpp"
#include "games/supervisor.hpp"
#include "instance_manager/instance_manager.hpp"
#include "launch_options/start_request.hpp"
#include "settings/settings.hpp"

namespace vorn {

bool is_instance(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat info {};
  return ::stat(games::game_program(path).c_str(), &info) == 0;
}

void open_instance(const Instance& instance, const games::Emit& emit) {
  const games::Emit quiet = [](std::string_view, std::string) {};
  const games::Emit& tell = emit ? emit : quiet;
  // The launch options turn the plain start into the one the user set up. Options that cannot
  // be read or used start nothing, and the window hears why as it does for any failed start.
  auto request = launch_options::start_request(instance);
  if (!request) {
    nlohmann::json payload{{"instance", instance.name}, {"reason", request.error().message()}};
    tell("game_start_failed", payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    std::fprintf(stderr, "Failed opening game: %s\n", request.error().message().c_str());
    std::fflush(stderr);
    return;
  }
  // Without a base folder the game still starts; it then has no log and no time played.
  auto base = get_base_dir();
  auto started =
      games::supervisor().launch(base ? *base : std::filesystem::path(), instance.name, instance.path, *request, tell);
  if (!started) {
    std::fprintf(stderr, "Failed opening game: %s\n", started.error().message().c_str());
    std::fflush(stderr);
  }
}

Result<void> open_path(const std::string& path) { return desktop::open_with_default_application(path); }

}  // namespace vorn
