#pragma once

// What the launcher's own arguments ask for. Without any of the options below the window opens,
// and every other argument is ignored, as it always was.
//   --launch NAME | --launch PATH   start that instance's game without a window
//   --help, --version

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"
#include "records/settings.hpp"

namespace vorn::command_line {

struct Request {
  enum class Action { window, launch, help, version };
  Action action = Action::window;
  std::string target{};   // --launch's name or path
  std::string problem{};  // set when the arguments cannot be followed; the start then fails
  friend bool operator==(const Request&, const Request&) = default;
};

// `arguments` are those after the program's name.
Request read_arguments(std::span<const std::string> arguments);

std::string usage(std::string_view program);

// The instance `target` names: an absolute path names a listed instance by its folder, or else
// any folder that holds the game; anything else names a listed instance by its name. `listed`
// says whether it is one of the settings' instances. The error is the message for the user.
struct Target {
  Instance instance;
  bool listed = false;
};
Result<Target> find_target(const Settings& settings, std::string_view target);

}  // namespace vorn::command_line
