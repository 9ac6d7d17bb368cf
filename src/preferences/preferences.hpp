#pragma once

// The launcher's own preferences, in <base>/preferences.json beside the settings (whose layout
// stays as it is): {"when_game_starts": "keep" | "minimise" | "close", "language": "" (follow the
// desktop) or a language tag, "instance_sort": "listed" (the list's own order) | "name" | "last_played" | "time_played" | "version"}.
// A missing file or key means the default; an unknown key is kept as it is.

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace vorn::preferences {

struct Preferences {
  std::string when_game_starts = "keep";
  std::string language;
  std::string instance_sort = "listed";
  friend bool operator==(const Preferences&, const Preferences&) = default;
};

// Reads the text strictly: an object whose known keys hold one of their values. A failure names
// the key and what was wrong.
Result<Preferences> parse_preferences(std::string_view text);
nlohmann::ordered_json preferences_to_json(const Preferences& preferences);
// Reads an object from the page with the same rules; missing keys keep their defaults.
Result<Preferences> preferences_from_json(const nlohmann::json& value);

std::filesystem::path preferences_file(const std::filesystem::path& base);
// The stored preferences; the defaults when there is no file yet. A damaged file is an error
// and stays as it is.
Result<Preferences> load_preferences(const std::filesystem::path& base);
// Replaces the file atomically, under its lock; keys this launcher does not know are kept.
// A damaged file is kept aside under a name of its own first.
Result<void> store_preferences(const std::filesystem::path& base, const Preferences& preferences);

}  // namespace vorn::preferences
