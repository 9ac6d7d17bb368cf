/*
 * Turns the launcher's arguments into a Request and resolves a --launch target to an instance.
 * read_arguments only scans the strings: help beats version, version beats --launch, and a later
 * --launch replaces an earlier one. find_target then matches the target against the settings'
 * instances, by folder key when it is absolute and by exact name otherwise. An unlisted folder
 * that holds the game becomes an unlisted Instance with version 0.
 */
#include "command_line/command_line.hpp"

#include "instance_manager/instance_manager.hpp"
#include "launch_options/options.hpp"

namespace vorn::command_line {

Request read_arguments(std::span<const std::string> arguments) {
  // Asking for help or the version wins wherever it stands.
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") return {.action = Request::Action::help};
  }
  // This runs only after the whole help pass, so "--version --help" still gives help.
  for (const std::string& argument : arguments) {
    if (argument == "--version") return {.action = Request::Action::version};
  }
  Request request;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Arguments that are neither spelling of --launch are skipped without complaint.
    if (argument == "--launch" || argument.starts_with("--launch=")) {
      std::string target;
      if (argument == "--launch") {
        // A bare --launch at the end returns a problem at once, discarding any valid --launch seen
        // before it.
        if (i + 1 >= arguments.size()) {
          return {.action = Request::Action::launch, .problem = "--launch needs the name or the path of an instance"};
        }
        // The next argument is taken even when it looks like an option: "--launch --foo" targets
        // "--foo".
        target = arguments[++i];
      } else {
        target = argument.substr(std::string_view("--launch=").size());
      }
      // Both "--launch=" and a bare --launch followed by "" end up here.
      if (target.empty()) {
        return {.action = Request::Action::launch, .problem = "--launch needs the name or the path of an instance"};
      }
      request = {.action = Request::Action::launch, .target = std::move(target)};
    }
  }
  // With no --launch this is the default window request, with empty target and problem.
  return request;
}

std::string usage(std::string_view program) {
  const std::string name(program);
  return "Usage: " + name + " [--launch NAME | --launch PATH]\n"
         "\n"
         "Without options, opens the launcher's window (or raises the one already open).\n"
         "\n"
         "  --launch NAME   start the game of the instance called NAME, with its launch options,\n"
         "                  and end once it runs; the game goes on under its watcher\n"
         "  --launch PATH   the same for the instance in the folder PATH (an absolute path):\n"
         "                  a listed instance's folder, or any folder that holds subrosa.x64\n"
         "  --help          show this text\n"
         "  --version       show the version\n"
         "\n"
         "When the launcher is already open, --launch starts the game there.\n"
         "\n"
         "The window draws its page on the CPU; VORN_WEB_ACCELERATION=1 in the environment\n"
         "has it composited through the GPU instead.\n";
}

Result<Target> find_target(const Settings& settings, std::string_view target) {
  // Only a leading '/' selects path matching; a relative path such as "games/a" is looked up as a
  // name.
  if (target.starts_with('/')) {
    // Both sides go through path_key, so keys are compared rather than the raw strings.
    const std::string key = launch_options::path_key(target);
    for (const Instance& instance : settings.instances) {
      if (launch_options::path_key(instance.path) == key) return Target{instance, true};
    }
    if (!is_instance(std::string(target))) {
      return std::unexpected(Error::io_message(std::string(target) + " is not a game instance: it holds no subrosa.x64"));
    }
    // An unlisted instance is named after the key's last component, so the key "/g/alpha" gives
    // "alpha". If that component is empty, the whole key is the name.
    const auto slash = key.rfind('/');
    std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
    if (name.empty()) name = key;
    return Target{Instance{.name = name, .version = 0, .is_free_weekend = false, .path = key}, false};
  }
  // Names compare exactly, and the first listed instance with that name wins.
  for (const Instance& instance : settings.instances) {
    if (instance.name == target) return Target{instance, true};
  }
  return std::unexpected(Error::io_message("No instance is called " + std::string(target) +
                                           " (give the name of a listed instance, or the absolute path of a game folder)"));
}

}  // namespace vorn::command_line
