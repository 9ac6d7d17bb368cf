#include "games/time_played.hpp"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>

#include <nlohmann/json.hpp>

#include "store/store_file.hpp"

namespace vorn::games {
namespace {

constexpr const char* file_name = "time_played.json";

Error damaged(const std::string& what) { return Error::json("time played: " + what); }

// Changes to the file are read, changed and written whole; one at a time within the launcher.
std::mutex& update_lock() {
  static std::mutex lock;
  return lock;
}

// `change` says whether it changed anything; when it did not, nothing is written.
Result<void> update(const std::filesystem::path& base, const std::function<bool(PlayTimes&)>& change) {
  std::lock_guard hold(update_lock());
  const auto path = time_played_file(base);
  PlayTimes times;
  auto text = store::read_text_file_if_present(path.string());
  if (!text) return std::unexpected(text.error());
  if (*text) {
    auto parsed = parse_time_played(**text);
    if (!parsed) {
      // A damaged file must not stop the count for good: it is kept aside for whoever wants to
      // mend it, and counting starts over.
      const auto aside = path.string() + ".damaged";
      if (std::rename(path.c_str(), aside.c_str()) != 0) return std::unexpected(parsed.error());
      std::fprintf(stderr, "%s; kept as %s\n", parsed.error().message().c_str(), aside.c_str());
      std::fflush(stderr);
    } else {
      times = std::move(*parsed);
    }
  }
  if (!change(times)) return {};
  return store::replace_file(path.string(), time_played_to_json(times, true));
}

}  // namespace

Result<PlayTimes> parse_time_played(std::string_view text) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(damaged(e.what()));
  }
  if (!document.is_object()) return std::unexpected(damaged("expected an object"));
  const auto instances = document.find("instances");
  if (instances == document.end()) return std::unexpected(damaged("missing field `instances`"));
  if (!instances->is_object()) return std::unexpected(damaged("`instances` is not an object"));
  PlayTimes times;
  for (const auto& [name, entry] : instances->items()) {
    if (!entry.is_object()) return std::unexpected(damaged("the entry of " + name + " is not an object"));
    const auto total = entry.find("total_seconds");
    if (total == entry.end() || !total->is_number_unsigned()) {
      return std::unexpected(damaged("the entry of " + name + " needs a non-negative integer `total_seconds`"));
    }
    PlayTime time{.total_seconds = total->get<std::uint64_t>(), .last_start = std::nullopt};
    if (const auto start = entry.find("last_start"); start != entry.end() && !start->is_null()) {
      if (!start->is_number_integer()) {
        return std::unexpected(damaged("the entry of " + name + " has a `last_start` that is not an integer"));
      }
      // Unsigned values above the signed range would wrap.
      if (start->is_number_unsigned() && start->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::unexpected(damaged("the entry of " + name + " has a `last_start` out of range"));
      }
      time.last_start = start->get<std::int64_t>();
    }
    times.emplace(name, time);
  }
  return times;
}

std::string time_played_to_json(const PlayTimes& times, bool pretty) {
  nlohmann::ordered_json instances = nlohmann::ordered_json::object();
  for (const auto& [name, time] : times) {
    nlohmann::ordered_json entry;
    entry["total_seconds"] = time.total_seconds;
    entry["last_start"] = time.last_start ? nlohmann::ordered_json(*time.last_start) : nlohmann::ordered_json(nullptr);
    instances[name] = std::move(entry);
  }
  nlohmann::ordered_json document;
  document["instances"] = std::move(instances);
  return document.dump(pretty ? 2 : -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::filesystem::path time_played_file(const std::filesystem::path& base) { return base / file_name; }

Result<PlayTimes> read_time_played(const std::filesystem::path& base) {
  auto text = store::read_text_file_if_present(time_played_file(base).string());
  if (!text) return std::unexpected(text.error());
  if (!*text) return PlayTimes{};
  return parse_time_played(**text);
}

Result<void> record_start(const std::filesystem::path& base, const std::string& instance_name, std::int64_t when) {
  return update(base, [&](PlayTimes& times) {
    times[instance_name].last_start = when;
    return true;
  });
}

Result<void> add_time_played(const std::filesystem::path& base, const std::string& instance_name,
                             std::uint64_t seconds) {
  return update(base, [&](PlayTimes& times) {
    times[instance_name].total_seconds += seconds;
    return true;
  });
}

Result<void> forget_time_played(const std::filesystem::path& base, const std::string& instance_name) {
  return update(base, [&](PlayTimes& times) { return times.erase(instance_name) > 0; });
}

Result<void> move_time_played(const std::filesystem::path& base, const std::string& from, const std::string& to) {
  if (from == to) return {};
  return update(base, [&](PlayTimes& times) {
    auto entry = times.extract(from);
    const bool dropped = times.erase(to) > 0;
    if (!entry) return dropped;
    entry.key() = to;
    times.insert(std::move(entry));
    return true;
  });
}

}  // namespace vorn::games
