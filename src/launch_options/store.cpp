#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "launch_options/options.hpp"
#include "settings/settings.hpp"
#include "store/file_lock.hpp"
#include "store/store_file.hpp"

namespace vorn::launch_options {
namespace {

constexpr const char* options_file_name = "launch_options.json";

// Every instance's options that can be read; none when the file is not there yet.
Result<ParsedOptions> load_all(const std::string& file) {
  auto text = store::read_text_file_if_present(file);
  if (!text) return std::unexpected(text.error());
  if (!*text) return ParsedOptions{};
  auto parsed = parse_options_entries(**text);
  // The file's name goes with the message, so that a user can find what to mend.
  if (!parsed) return std::unexpected(Error::json(file + ": " + parsed.error().message()));
  return parsed;
}

void tell_set_aside(const std::string& what, const std::string& kept_as) {
  std::fprintf(stderr, "%s; kept as %s\n", what.c_str(), kept_as.c_str());
  std::fflush(stderr);
}

// Reads the file under its lock, keeps aside what cannot be read, lets `change` work on the
// rest and writes the result when anything changed.
Result<void> update(const std::function<bool(OptionsByPath&)>& change) {
  auto file = options_file();
  if (!file) return std::unexpected(file.error());
  if (auto base = get_base_dir(); !base) return std::unexpected(base.error());
  auto lock = store::FileLock::acquire(*file);
  if (!lock) return std::unexpected(lock.error());
  auto all = load_all(*file);
  bool changed = false;
  if (!all) {
    // Other instances' options are in there: the file is kept aside whole, never overwritten.
    auto kept = store::set_aside_file(*file);
    if (!kept) return std::unexpected(all.error());
    tell_set_aside(all.error().message(), *kept);
    all = ParsedOptions{};
  } else if (!all->bad.empty()) {
    nlohmann::json aside;
    for (const BadEntry& entry : all->bad) aside["instances"][entry.path] = nlohmann::json::parse(entry.text);
    auto kept = store::set_aside_text(*file, aside.dump(2));
    if (!kept) return std::unexpected(kept.error());
    for (const BadEntry& entry : all->bad) tell_set_aside(*file + ": " + entry.problem, *kept);
    changed = true;
  }
  changed = change(all->options) || changed;
  if (!changed) return {};
  auto text = render_options_file(all->options);
  if (!text) return std::unexpected(text.error());
  return store::replace_file(*file, *text);
}

}  // namespace

// Located without being made: reading must not leave anything behind, and a launcher whose
// HOME cannot be found still starts games plainly.
Result<std::string> options_file() {
  auto base = locate_base_dir();
  if (!base) return std::unexpected(base.error());
  return (*base / options_file_name).string();
}

Result<LaunchOptions> load_options(const std::string& instance_path) {
  const auto file = options_file();
  if (!file) return LaunchOptions{};
  auto all = load_all(*file);
  if (!all) return std::unexpected(all.error());
  const std::string key = path_key(instance_path);
  for (const BadEntry& entry : all->bad) {
    if (entry.path == key) return std::unexpected(Error::json(*file + ": " + entry.problem));
  }
  const auto found = all->options.find(key);
  return found == all->options.end() ? LaunchOptions{} : found->second;
}

Result<void> store_options(const std::string& instance_path, const LaunchOptions& options) {
  return update([&](OptionsByPath& all) {
    if (options.empty()) return all.erase(path_key(instance_path)) > 0;
    all[path_key(instance_path)] = options;
    return true;
  });
}

Result<void> forget_options(const std::string& instance_path) {
  auto file = options_file();
  if (!file) return std::unexpected(file.error());
  // Nothing stored, nothing to forget: no file or folder is made for it.
  if (auto text = store::read_text_file_if_present(*file); text && !*text) return {};
  return update([&](OptionsByPath& all) { return all.erase(path_key(instance_path)) > 0; });
}

}  // namespace vorn::launch_options
