#include "launch_options/start_request.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <utility>

namespace vorn::launch_options {

games::StartRequest apply(games::StartRequest request, const LaunchPlan& plan) {
  for (const auto& argument : plan.arguments) request.arguments.push_back(argument);
  for (const auto& entry : plan.environment) request.environment.push_back(entry);
  if (plan.wrapper.empty()) return request;

  // The wrapper starts in the game's folder too, so a relative game path is made absolute
  // from our own working directory first, as it would have been without a wrapper.
  std::string game = std::move(request.program);
  if (!game.empty() && game.front() != '/' && !request.working_folder.empty()) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) game = std::string(cwd) + "/" + game;
  }
  std::vector<std::string> arguments(plan.wrapper.begin() + 1, plan.wrapper.end());
  arguments.push_back(std::move(game));
  for (auto& argument : request.arguments) arguments.push_back(std::move(argument));
  request.program = plan.wrapper.front();
  request.arguments = std::move(arguments);
  return request;
}

Result<games::StartRequest> start_request(const Instance& instance) {
  auto request = games::game_start_request(instance);
  auto options = load_options(instance.path);
  if (!options) return std::unexpected(options.error());
  // No options: exactly the plain start.
  if (options->empty()) return request;
  auto launch = plan(*options);
  if (!launch) return std::unexpected(Error::io_message("launch options: " + describe(launch.error())));
  return apply(std::move(request), *launch);
}

}  // namespace vorn::launch_options
