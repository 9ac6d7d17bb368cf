#pragma once

// Whether the wrapper typed in the launch options names a program that can be started, looked
// up as a launch will look it up: a path as it stands, a plain name on our PATH.

#include <optional>
#include <string>

namespace vorn::launch_options {

struct WrapperCheck {
  // The program the wrapper starts; absent when the field names none.
  std::optional<std::string> program;
  bool found = true;
};

// `path_variable` is the PATH to search (ours when absent: a launch searches ours too).
WrapperCheck check_wrapper(const std::string& wrapper_field, const std::optional<std::string>& path_variable);

}  // namespace vorn::launch_options
