#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "desktop/opener.hpp"
#include "games/start.hpp"
#include "games/supervisor.hpp"
#include "instance_manager/instance_manager.hpp"
#include "settings/settings.hpp"

namespace vorn {

bool is_instance(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat info {};
  return ::stat(games::game_program(path).c_str(), &info) == 0;
}

void open_instance(const Instance& instance, const games::Emit& emit) {
  // Without a base folder the game still starts; it then has no log and no time played.
  auto base = get_base_dir();
  const games::Emit quiet = [](std::string_view, std::string) {};
  auto started = games::supervisor().launch(base ? *base : std::filesystem::path(), instance.name,
                                            games::game_start_request(instance), emit ? emit : quiet);
  if (!started) {
    std::fprintf(stderr, "Failed opening game: %s\n", started.error().message().c_str());
    std::fflush(stderr);
  }
}

Result<void> open_path(const std::string& path) { return desktop::open_with_default_application(path); }

}  // namespace vorn
