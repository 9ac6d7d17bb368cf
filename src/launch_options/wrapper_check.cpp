#include "launch_options/wrapper_check.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "launch_options/options.hpp"

namespace vorn::launch_options {
namespace {

bool runnable(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

WrapperCheck check_wrapper(const std::string& wrapper_field, const std::optional<std::string>& path_variable) {
  WrapperCheck check;
  // A field that cannot be split is refused by the save itself, with its own message.
  auto planned = plan(LaunchOptions{.arguments = "", .environment = "", .wrapper = wrapper_field});
  if (!planned || planned->wrapper.empty()) return check;
  const std::string& program = planned->wrapper.front();
  check.program = program;
  if (program.find('/') != std::string::npos) {
    check.found = runnable(program);
    return check;
  }
  const char* ours = std::getenv("PATH");
  // With no PATH at all, a launch searches the C library's default.
  const std::string search = path_variable ? *path_variable : ours != nullptr ? ours : "/bin:/usr/bin";
  check.found = false;
  std::string_view rest = search;
  while (!check.found) {
    const auto colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    // An empty entry is the working folder, which for a game is its own folder: not judged here.
    if (!folder.empty()) check.found = runnable(folder + "/" + program);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return check;
}

}  // namespace vorn::launch_options
