#include "games/game_commands.hpp"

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
