#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/opener.hpp"
#include "games/start.hpp"
#include "games/supervisor.hpp"
#include "io/fd.hpp"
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

Result<void> make_game_executable(const Instance& instance) {
  const auto program = games::game_program(instance.path);
  io::UniqueFd fd(::open(program.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(Error::io(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(Error::io(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(Error::io_message(program + " is not a regular file"));
  if ((info.st_mode & S_IXUSR) != 0) {
    return std::unexpected(Error::io_message(program + " is executable already: its disk may not allow running programs"));
  }
  if (::fchmod(fd.get(), (info.st_mode & 07777) | S_IXUSR) != 0) return std::unexpected(Error::io(errno));
  return {};
}

Result<void> open_path(const std::string& path) { return desktop::open_with_default_application(path); }

}  // namespace vorn
