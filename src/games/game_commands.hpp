#pragma once

// What the page may ask about the games of its instances.

#include <string>

#include "error.hpp"
#include "games/supervisor.hpp"
#include "records/instance.hpp"

namespace vorn::games {

// Asks every running game of the instance to stop.
void stop_instance_games(const Instance& instance);

// After a rename that is already saved in the settings: the running games, time played, logs
// and shortcut of `from` become those of `to`. Refused unless the settings list `to` and no longer `from`, so
// that no listed instance's records are ever given away or overwritten.
Result<void> rename_instance_records(const std::string& from, const std::string& to);

// After an instance's folder was deleted: its time played and logs go too, unless the settings
// still list an instance of that name, and its launch options and shortcut, unless they list one
// at its path.
Result<void> forget_instance_records(const Instance& instance);

// [{"id", "instance", "started_at"}] of the games that run, also those whose watchers we have
// not followed so far (started before this launcher, or by another one); `emit` hears their ends.
std::string running_games_json(const Emit& emit);

// The time played of every instance, as stored: {"instances": {...}}, with "set_aside":
// [{"entry", "kept_as"}] when damaged entries were just taken out of the file.
Result<std::string> time_played_json();

}  // namespace vorn::games
