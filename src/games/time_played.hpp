#pragma once

// Time played per instance, in <base>/time_played.json beside the settings (never inside them):
// {"instances": {"<name>": {"total_seconds": N, "last_start": <unix seconds> or null}}}.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace vorn::games {

struct PlayTime {
  std::uint64_t total_seconds = 0;
  std::optional<std::int64_t> last_start;  // seconds since the epoch
  friend bool operator==(const PlayTime&, const PlayTime&) = default;
};
using PlayTimes = std::map<std::string, PlayTime>;

// Reads the text strictly: one JSON object with an "instances" object of entries, each with a
// non-negative integer "total_seconds" and an integer or null "last_start". Unknown keys are
// skipped. A failure names what was wrong.
Result<PlayTimes> parse_time_played(std::string_view text);
std::string time_played_to_json(const PlayTimes& times, bool pretty);

std::filesystem::path time_played_file(const std::filesystem::path& base);

// The stored times; no file yet means none.
Result<PlayTimes> read_time_played(const std::filesystem::path& base);

// Remembers that a game of the instance started at `when`.
Result<void> record_start(const std::filesystem::path& base, const std::string& instance_name, std::int64_t when);
// Adds a finished (or, when the launcher closes, a still running) game's time.
Result<void> add_time_played(const std::filesystem::path& base, const std::string& instance_name,
                             std::uint64_t seconds);

// Gives the time of `from` to `to`, an instance that was renamed; what `to` had (an instance no
// longer listed) goes.
Result<void> move_time_played(const std::filesystem::path& base, const std::string& from, const std::string& to);

// Forgets the time of an instance that was deleted.
Result<void> forget_time_played(const std::filesystem::path& base, const std::string& instance_name);

}  // namespace vorn::games
