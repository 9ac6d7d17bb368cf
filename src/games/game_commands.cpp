#include "games/game_commands.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "desktop/shortcut.hpp"
#include "games/game_log.hpp"
#include "games/time_played.hpp"
#include "launch_options/options.hpp"
#include "settings/settings.hpp"

namespace vorn::games {

void stop_instance_games(const Instance& instance) { supervisor().stop(instance.name); }

namespace {

bool listed(const Settings& settings, const std::string& name) {
  return std::ranges::any_of(settings.instances, [&](const Instance& instance) { return instance.name == name; });
}

}  // namespace

Result<void> rename_instance_records(const std::string& from, const std::string& to) {
  if (from == to) return {};
  auto base = get_base_dir();
  if (!base) return std::unexpected(base.error());
  auto settings = get_settings();
  if (!settings) return std::unexpected(settings.error());
  if (!listed(*settings, to)) return std::unexpected(Error::io_message("No instance is called " + to));
  if (listed(*settings, from)) return std::unexpected(Error::io_message("An instance is still called " + from));
  auto renamed = supervisor().rename_instance(*base, from, to);
  // Its shortcut, where it has one, shows the new name.
  for (const Instance& instance : settings->instances) {
    if (instance.name != to) continue;
    if (auto shortcut = desktop::rename_shortcut(instance, desktop::own_program()); !shortcut && renamed) {
      return shortcut;
    }
  }
  return renamed;
}

Result<void> forget_instance_records(const Instance& instance) {
  auto base = get_base_dir();
  if (!base) return std::unexpected(base.error());
  auto settings = get_settings();
  if (!settings) return std::unexpected(settings.error());
  // Options are kept by path: a new instance at the same path (the default one for the same
  // name) must not start with the deleted one's wrapper or environment.
  const bool path_listed = std::ranges::any_of(settings->instances, [&](const Instance& other) {
    return launch_options::path_key(other.path) == launch_options::path_key(instance.path);
  });
  auto options = path_listed ? Result<void>{} : launch_options::forget_options(instance.path);
  // Its shortcut would start a folder that is gone, or a new instance there by surprise.
  auto shortcut = path_listed ? Result<void>{} : desktop::remove_shortcut(instance.path);
  auto records = listed(*settings, instance.name) ? Result<void>{} : supervisor().forget_instance(*base, instance.name);
  if (!records) return records;
  if (!options) return options;
  return shortcut;
}

std::string running_games_json(const Emit& emit) {
  if (auto base = get_base_dir()) supervisor().adopt(*base, emit);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const RunningGame& game : supervisor().running()) {
    nlohmann::ordered_json entry;
    entry["id"] = game.id;
    entry["instance"] = game.instance;
    entry["started_at"] = game.started_at_ms;
    list.push_back(std::move(entry));
  }
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::string> time_played_json() {
  auto base = get_base_dir();
  if (!base) return std::unexpected(base.error());
  // Whatever of the file cannot be read is kept aside first, and the window is told what.
  auto set_aside = set_damaged_time_played_aside(*base);
  auto times = read_time_played(*base);
  if (!times) return std::unexpected(times.error());
  if (!set_aside || set_aside->empty()) return time_played_to_json(*times, false);
  auto document = nlohmann::ordered_json::parse(time_played_to_json(*times, false));
  nlohmann::ordered_json taken = nlohmann::ordered_json::array();
  for (const SetAside& each : *set_aside) taken.push_back({{"entry", each.entry}, {"kept_as", each.kept_as}});
  document["set_aside"] = std::move(taken);
  return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vorn::games
