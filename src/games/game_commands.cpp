#include "games/game_commands.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "desktop/opener.hpp"
#include "games/game_log.hpp"
#include "games/time_played.hpp"
#include "settings/settings.hpp"

namespace vorn::games {

void stop_instance_games(const Instance& instance) { supervisor().stop(instance.name); }

Result<void> show_instance_log(const Instance& instance) {
  auto base = get_base_dir();
  if (!base) return std::unexpected(base.error());
  auto log = newest_log(*base, instance.name);
  if (!log) return std::unexpected(log.error());
  return desktop::open_with_default_application(log->string());
}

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
  return supervisor().rename_instance(*base, from, to);
}

Result<void> forget_instance_records(const std::string& name) {
  auto base = get_base_dir();
  if (!base) return std::unexpected(base.error());
  auto settings = get_settings();
  if (!settings) return std::unexpected(settings.error());
  if (listed(*settings, name)) return {};
  return supervisor().forget_instance(*base, name);
}

std::string running_games_json() {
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
  auto times = read_time_played(*base);
  if (!times) return std::unexpected(times.error());
  return time_played_to_json(*times, false);
}

}  // namespace vorn::games
