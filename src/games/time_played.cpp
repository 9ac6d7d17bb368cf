/*
 * Keeps per-instance play time in one JSON file under a base folder, reads it leniently and writes
 * it back in a fixed shape. Each public function that writes goes through update, which locks by
 * the file's path, reads the text, sets damaged parts aside, runs one change on the parsed map,
 * and replaces the file only when something changed or entries were taken out. Runs tie a
 * watcher's running game to an instance entry, so count_run, move_time_played and
 * forget_time_played work together through the runs map stored in each entry. The reading
 * functions take no lock and never write.
 */
#include "games/time_played.hpp"

#include <cstdint>
#include <cstdio>
#include <functional>

#include <nlohmann/json.hpp>

#include "store/file_lock.hpp"
#include "store/store_file.hpp"

namespace vorn::games {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The file sits directly in the base folder; time_played_file joins it to the base path, and
// update locks by that same path.
constexpr const char* file_name = "time_played.json";

// Prefixes every document-level problem, so a message reads e.g. "time played: missing field
// `instances`".
Error damaged(const std::string& what) { return Error::json("time played: " + what); }

// Compact dump used to keep a bad entry as text; the replace handler substitutes invalid UTF-8
// instead of throwing, so keeping an entry cannot itself fail on encoding.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// One entry, or why it cannot be read.
std::expected<PlayTime, std::string> read_entry(const std::string& name, const Json& entry) {
  if (!entry.is_object()) return std::unexpected("the entry of " + name + " is not an object");
  // A missing total, or a negative, fractional or string one, rejects the entry; 0 is accepted.
  const auto total = entry.find("total_seconds");
  if (total == entry.end() || !total->is_number_unsigned()) {
    return std::unexpected("the entry of " + name + " needs a non-negative integer `total_seconds`");
  }
  // Only the three known keys are looked at; any other key in the entry is ignored.
  PlayTime time{.total_seconds = total->get<std::uint64_t>(), .last_start = std::nullopt};
  // An absent last_start and a null one both leave it empty.
  if (const auto start = entry.find("last_start"); start != entry.end() && !start->is_null()) {
    if (!start->is_number_integer()) {
      return std::unexpected("the entry of " + name + " has a `last_start` that is not an integer");
    }
    // Unsigned values above the signed range would wrap.
    if (start->is_number_unsigned() && start->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::unexpected("the entry of " + name + " has a `last_start` out of range");
    }
    // Negative values pass, so a start before the epoch is kept as it is.
    time.last_start = start->get<std::int64_t>();
  }
  if (const auto runs = entry.find("runs"); runs != entry.end()) {
    if (!runs->is_object()) return std::unexpected("the entry of " + name + " has `runs` that are not an object");
    // An empty runs object gives an empty map, the same as leaving runs out; each JSON key is a
    // run id.
    for (const auto& [run, seconds] : runs->items()) {
      if (!seconds.is_number_unsigned()) {
        return std::unexpected("the entry of " + name + " has a run that is not a non-negative integer");
      }
      time.runs.emplace(run, seconds.get<std::uint64_t>());
    }
  }
  return time;
}

// A damaged file must not stop the count for good: what cannot be read is kept aside for
// whoever wants to mend it, each time under a name of its own, and the rest counts on.
Result<std::vector<SetAside>> set_aside(const std::string& path, const std::optional<std::string>& text,
                                        ReadTimes& read) {
  std::vector<SetAside> taken;
  // No file: nothing is set aside, read stays empty, and the change starts from an empty map.
  if (!text) return taken;
  auto parsed = parse_time_played_entries(*text);
  // The whole document is unreadable: the file is handed to set_aside_file, and the change then
  // runs on an empty map, so a written file holds only what this change adds.
  if (!parsed) {
    auto kept = store::set_aside_file(path);
    // If the file cannot be set aside, the parse error is returned rather than the store error,
    // and the caller writes nothing.
    if (!kept) return std::unexpected(parsed.error());
    std::fprintf(stderr, "%s; kept as %s\n", parsed.error().message().c_str(), kept->c_str());
    std::fflush(stderr);
    // An empty entry name marks the whole-file case for update and for callers of
    // set_damaged_time_played_aside.
    taken.push_back({"", *kept});
    return taken;
  }
  read = std::move(*parsed);
  if (read.bad.empty()) return taken;
  Json aside;
  // All bad entries of one read go into a single document of the file's own shape, reparsed from
  // their kept text, so a mended copy lines up by instance name.
  for (const BadEntry& entry : read.bad) aside["instances"][entry.name] = Json::parse(entry.text);
  auto kept = store::set_aside_text(path, aside.dump(2));
  if (!kept) return std::unexpected(kept.error());
  // Every bad entry reports the same kept name, since they share one set-aside text.
  for (const BadEntry& entry : read.bad) {
    std::fprintf(stderr, "time played: %s; kept as %s\n", entry.problem.c_str(), kept->c_str());
    taken.push_back({entry.name, *kept});
  }
  std::fflush(stderr);
  return taken;
}

// `change` says whether it changed anything; when it did not, and nothing was set aside,
// nothing is written.
Result<std::vector<SetAside>> update(const std::filesystem::path& base, const std::function<bool(PlayTimes&)>& change) {
  const auto path = time_played_file(base).string();
  // The lock is held until update returns, so reading, changing and replacing happen as one step
  // for the launcher and every watcher.
  auto lock = store::FileLock::acquire(path);
  if (!lock) return std::unexpected(lock.error());
  auto text = store::read_text_file_if_present(path);
  if (!text) return std::unexpected(text.error());
  ReadTimes read;
  // read is filled only when the document parses, and bad entries are already left out of
  // read.times.
  auto taken = set_aside(path, *text, read);
  if (!taken) return taken;
  // True only when single entries were taken out. The file must then be rewritten without them
  // even if the change did nothing, or the next update would set them aside again.
  const bool entries_taken = !taken->empty() && !taken->front().entry.empty();
  if (!change(read.times) && !entries_taken) return taken;
  // The whole map is written with two-space indents, replacing the old text.
  if (auto written = store::replace_file(path, time_played_to_json(read.times, true)); !written) {
    return std::unexpected(written.error());
  }
  return taken;
}

// Keeps only success or the error, for writers whose callers do not use what was set aside.
Result<void> plain(const Result<std::vector<SetAside>>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

}  // namespace

Result<ReadTimes> parse_time_played_entries(std::string_view text) {
  Json document;
  // Syntax errors come as exceptions from the parser and become errors carrying the parser's
  // message.
  try {
    document = Json::parse(text);
  } catch (const Json::exception& e) {
    return std::unexpected(damaged(e.what()));
  }
  if (!document.is_object()) return std::unexpected(damaged("expected an object"));
  const auto instances = document.find("instances");
  if (instances == document.end()) return std::unexpected(damaged("missing field `instances`"));
  if (!instances->is_object()) return std::unexpected(damaged("`instances` is not an object"));
  ReadTimes read;
  // Each entry is judged on its own, so one bad entry does not stop the others from being read.
  for (const auto& [name, entry] : instances->items()) {
    auto time = read_entry(name, entry);
    if (time) {
      read.times.emplace(name, std::move(*time));
    } else {
      // The raw entry is kept as compact JSON along with its problem; for example, an entry whose
      // total_seconds is -5 ends up here.
      read.bad.push_back({name, dump(entry), time.error()});
    }
  }
  return read;
}

Result<PlayTimes> parse_time_played(std::string_view text) {
  auto read = parse_time_played_entries(text);
  if (!read) return std::unexpected(read.error());
  // Only the first problem is reported, though more entries may be bad.
  if (!read->bad.empty()) return std::unexpected(damaged(read->bad.front().problem));
  return std::move(read->times);
}

std::string time_played_to_json(const PlayTimes& times, bool pretty) {
  // Ordered JSON keeps insertion order. Since PlayTimes is a sorted map, instances come out in
  // name order, and each entry's keys come out as total_seconds, last_start, runs.
  OrderedJson instances = OrderedJson::object();
  for (const auto& [name, time] : times) {
    OrderedJson entry;
    entry["total_seconds"] = time.total_seconds;
    // last_start is always written, as null when unset, while runs is left out when empty; both
    // forms read back to the same PlayTime.
    entry["last_start"] = time.last_start ? OrderedJson(*time.last_start) : OrderedJson(nullptr);
    if (!time.runs.empty()) entry["runs"] = time.runs;
    instances[name] = std::move(entry);
  }
  OrderedJson document;
  document["instances"] = std::move(instances);
  // Pretty output indents by two spaces and -1 gives a single line; invalid UTF-8 in names is
  // replaced rather than thrown.
  return document.dump(pretty ? 2 : -1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::filesystem::path time_played_file(const std::filesystem::path& base) { return base / file_name; }

Result<PlayTimes> read_time_played(const std::filesystem::path& base) {
  auto text = store::read_text_file_if_present(time_played_file(base).string());
  if (!text) return std::unexpected(text.error());
  // An absent file reads as no times at all.
  if (!*text) return PlayTimes{};
  // Bad entries are silently dropped here: nothing is set aside and nothing is written.
  auto read = parse_time_played_entries(**text);
  if (!read) return std::unexpected(read.error());
  return std::move(read->times);
}

Result<std::vector<SetAside>> set_damaged_time_played_aside(const std::filesystem::path& base) {
  // Nothing stored, nothing to look at: not even the lock file is made.
  std::error_code error;
  // When existence cannot be determined, exists sets error and gives false, so that case also
  // returns an empty list.
  if (!std::filesystem::exists(time_played_file(base), error)) return std::vector<SetAside>{};
  // The change always reports that nothing changed, so the file is rewritten only when single
  // entries were taken out.
  return update(base, [](PlayTimes&) { return false; });
}

Result<void> record_start(const std::filesystem::path& base, const std::string& instance_name, std::int64_t when) {
  return plain(update(base, [&](PlayTimes& times) {
    // operator[] makes a zeroed entry for an unknown name, so an instance's first start creates
    // its record.
    times[instance_name].last_start = when;
    return true;
  }));
}

Result<void> add_time_played(const std::filesystem::path& base, const std::string& instance_name,
                             std::uint64_t seconds) {
  return plain(update(base, [&](PlayTimes& times) {
    // An unknown name starts from a total of 0.
    times[instance_name].total_seconds += seconds;
    return true;
  }));
}

Result<void> start_run(const std::filesystem::path& base, const std::string& instance_name, const std::string& run_id,
                       std::int64_t when) {
  return plain(update(base, [&](PlayTimes& times) {
    PlayTime& time = times[instance_name];
    time.last_start = when;
    // A run id this instance already holds is reset to 0, so its next count adds its whole
    // duration again.
    time.runs[run_id] = 0;
    return true;
  }));
}

Result<std::optional<std::string>> count_run(const std::filesystem::path& base, const std::string& run_id,
                                             std::uint64_t seconds, bool finished) {
  // Stays empty when no instance holds the run; the change then reports false and nothing is
  // written.
  std::optional<std::string> holder;
  auto updated = update(base, [&](PlayTimes& times) {
    // Instances are searched in name order, and the first one holding the run is used.
    for (auto& [name, time] : times) {
      const auto run = time.runs.find(run_id);
      if (run == time.runs.end()) continue;
      holder = name;
      // Only growth counts. With 120 recorded, a report of 180 adds 60 to the total; a later
      // report of 150 adds nothing and the recorded value stays 180.
      if (seconds > run->second) time.total_seconds += seconds - run->second;
      run->second = std::max(run->second, seconds);
      // Ending the run removes its record, so later reports for it find no holder.
      if (finished) time.runs.erase(run);
      return true;
    }
    // No holder means the instance was forgotten: the seconds are dropped, and nothing is written
    // unless entries were set aside.
    return false;
  });
  if (!updated) return std::unexpected(updated.error());
  return holder;
}

std::optional<std::string> run_holder(const std::filesystem::path& base, const std::string& run_id) {
  auto times = read_time_played(base);
  // A failed read looks the same as having no holder; this read also takes no lock.
  if (!times) return std::nullopt;
  for (const auto& [name, time] : *times) {
    if (time.runs.contains(run_id)) return name;
  }
  return std::nullopt;
}

Result<void> forget_time_played(const std::filesystem::path& base, const std::string& instance_name) {
  // Erasing the entry drops its runs too, so count_run finds no holder for them afterwards.
  // Returns false when the name was absent, which leaves the file unwritten.
  return plain(update(base, [&](PlayTimes& times) { return times.erase(instance_name) > 0; }));
}

Result<void> move_time_played(const std::filesystem::path& base, const std::string& from, const std::string& to) {
  // Same name: there is nothing to move, and the file is not even opened.
  if (from == to) return {};
  return plain(update(base, [&](PlayTimes& times) {
    // extract keeps the PlayTime with its runs, so watchers of runs started under the old name
    // keep adding to the renamed entry.
    auto entry = times.extract(from);
    const bool dropped = times.erase(to) > 0;
    // With no entry under from, the file changes only if an entry under to was dropped.
    if (!entry) return dropped;
    entry.key() = to;
    times.insert(std::move(entry));
    return true;
  }));
}

}  // namespace vorn::games
