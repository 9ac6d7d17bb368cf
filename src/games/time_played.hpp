#pragma once

// Time played per instance, in <base>/time_played.json beside the settings (never inside them):
// {"instances": {"<name>": {"total_seconds": N, "last_start": <unix seconds> or null,
//                           "runs": {"<run id>": N}}}}.
// "runs" (left out when empty) lists the games that still run and how much of each is already
// in the total, so that a game's watcher adds only what is new, under whatever name the
// instance has by then, and adds nothing once the instance was deleted.
// Every change is a read-modify-replace under a lock beside the file: the launcher and every
// game's watcher write it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace vorn::games {

struct PlayTime {
  std::uint64_t total_seconds = 0;
  std::optional<std::int64_t> last_start;  // seconds since the epoch
  std::map<std::string, std::uint64_t> runs{};
  friend bool operator==(const PlayTime&, const PlayTime&) = default;
};
using PlayTimes = std::map<std::string, PlayTime>;

// An entry that could not be read, kept as its JSON text.
struct BadEntry {
  std::string name;
  std::string text;
  std::string problem;
};
struct ReadTimes {
  PlayTimes times;
  std::vector<BadEntry> bad;
};

// Reads the text: one JSON object with an "instances" object of entries, each with a
// non-negative integer "total_seconds", an integer or null "last_start" and optionally "runs".
// Unknown keys are skipped. A document that is not of that shape is an error naming what was
// wrong; an entry that is not costs only that entry, which is given back in `bad`.
Result<ReadTimes> parse_time_played_entries(std::string_view text);
// The same, strictly: any bad entry is an error.
Result<PlayTimes> parse_time_played(std::string_view text);
std::string time_played_to_json(const PlayTimes& times, bool pretty);

std::filesystem::path time_played_file(const std::filesystem::path& base);

// The stored times of the entries that can be read; no file yet means none. Changes nothing.
Result<PlayTimes> read_time_played(const std::filesystem::path& base);

// What was taken out of a damaged file and where it was kept; `entry` is empty when the whole
// file was unreadable.
struct SetAside {
  std::string entry;
  std::string kept_as;
};
// Takes damaged parts out of the file, keeping each under a name of its own. Gives what it took.
Result<std::vector<SetAside>> set_damaged_time_played_aside(const std::filesystem::path& base);

// Remembers that a game of the instance started at `when`.
Result<void> record_start(const std::filesystem::path& base, const std::string& instance_name, std::int64_t when);
// Adds a finished game's time.
Result<void> add_time_played(const std::filesystem::path& base, const std::string& instance_name,
                             std::uint64_t seconds);

// A game's watcher: the run `run_id` of the instance started at `when`.
Result<void> start_run(const std::filesystem::path& base, const std::string& instance_name, const std::string& run_id,
                       std::int64_t when);
// The run has lasted `seconds` so far: the total of whatever instance holds it grows by what is
// new. `finished` ends the run. Gives the name of the instance that holds it, or nothing when
// that instance was deleted meanwhile (its time is then forgotten, as the deletion asked).
Result<std::optional<std::string>> count_run(const std::filesystem::path& base, const std::string& run_id,
                                             std::uint64_t seconds, bool finished);
// The instance that holds the run now (its name follows a rename).
std::optional<std::string> run_holder(const std::filesystem::path& base, const std::string& run_id);

// Gives the time of `from` to `to`, an instance that was renamed; what `to` had (an instance no
// longer listed) goes.
Result<void> move_time_played(const std::filesystem::path& base, const std::string& from, const std::string& to);

// Forgets the time of an instance that was deleted, also what its running games will add.
Result<void> forget_time_played(const std::filesystem::path& base, const std::string& instance_name);

}  // namespace vorn::games
