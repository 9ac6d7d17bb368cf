#include <cstdlib>
#include <optional>
#include <string>

#include "launch_options/options.hpp"
#include "settings/settings.hpp"
#include "store/store_file.hpp"

namespace vorn::launch_options {
namespace {

constexpr const char* options_file_name = "launch_options.json";

Result<std::string> options_file() {
  auto base = get_base_dir();
  if (!base) return std::unexpected(base.error());
  return (*base / options_file_name).string();
}

// Where the file would be, without making the base folder: reading must not leave
// anything behind, and a launcher whose HOME cannot be found still starts games plainly.
std::optional<std::string> options_file_to_read() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  std::string path = home;
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path + ".vorn_launcher/" + options_file_name;
}

// Every instance's options; none when the file is not there yet.
Result<OptionsByPath> load_all(const std::string& file) {
  auto text = store::read_text_file_if_present(file);
  if (!text) return std::unexpected(text.error());
  if (!*text) return OptionsByPath{};
  auto parsed = parse_options_file(**text);
  // The file's name goes with the message, so that a user can find what to mend.
  if (!parsed) return std::unexpected(Error::json(file + ": " + parsed.error().message()));
  return parsed;
}

}  // namespace

Result<LaunchOptions> load_options(const std::string& instance_path) {
  const auto file = options_file_to_read();
  if (!file) return LaunchOptions{};
  auto all = load_all(*file);
  if (!all) return std::unexpected(all.error());
  const auto found = all->find(path_key(instance_path));
  return found == all->end() ? LaunchOptions{} : found->second;
}

Result<void> store_options(const std::string& instance_path, const LaunchOptions& options) {
  auto file = options_file();
  if (!file) return std::unexpected(file.error());
  // A damaged file holds other instances' options: it is never overwritten.
  auto all = load_all(*file);
  if (!all) return std::unexpected(all.error());
  if (options.empty()) {
    if (all->erase(path_key(instance_path)) == 0) return {};
  } else {
    (*all)[path_key(instance_path)] = options;
  }
  auto text = render_options_file(*all);
  if (!text) return std::unexpected(text.error());
  return store::replace_file(*file, *text);
}

}  // namespace vorn::launch_options
