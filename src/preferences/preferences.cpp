/*
 * Reads and writes the launcher's preferences file as JSON, accepting only the listed choices for
 * each known key. Text goes through parse_preferences into preferences_from_json, which takes each
 * key from the object or keeps the struct's default, then checks it against its allowed values.
 * Loading parses the file strictly and gives the defaults when there is none. Storing reads the
 * current file under its lock, keeps it as the base when it still parses strictly or else sets it
 * aside, and then overwrites only the three known keys.
 */
#include "preferences/preferences.hpp"

#include <array>
#include <cstdio>

#include "store/file_lock.hpp"
#include "store/store_file.hpp"

namespace vorn::preferences {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr const char* file_name = "preferences.json";
constexpr std::array when_game_starts_choices{"keep", "minimise", "close"};
constexpr std::array sort_choices{"listed", "name", "last_played", "time_played", "version"};

Error refused(const std::string& what) { return Error::json("preferences: " + what); }

// Exact, case-sensitive comparison against each choice, so "Keep" is refused.
template <std::size_t N>
bool one_of(const std::string& value, const std::array<const char*, N>& choices) {
  for (const char* choice : choices) {
    if (value == choice) return true;
  }
  return false;
}

// A language tag as the page's catalogues name them: letters, digits and '-', short.
bool is_language_tag(const std::string& value) {
  // The empty string passes, which is the follow-the-desktop default; "en-GB" passes, while
  // "en_GB" fails on the underscore.
  if (value.size() > 16) return false;
  for (const char c : value) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// A missing key gives the fallback; a present key holding anything but a string, null included, is
// refused with its name.
Result<std::string> text(const Json& object, const char* key, const std::string& fallback) {
  const auto found = object.find(key);
  if (found == object.end()) return fallback;
  if (!found->is_string()) return std::unexpected(refused(std::string("`") + key + "` is not text"));
  return found->get<std::string>();
}

}  // namespace

Result<Preferences> preferences_from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(refused("expected an object"));
  Preferences preferences;
  // A fresh Preferences supplies the fallbacks, so {} yields "keep", "" and "listed"; keys are
  // checked in this order and the first failure is returned.
  auto when = text(value, "when_game_starts", preferences.when_game_starts);
  if (!when) return std::unexpected(when.error());
  if (!one_of(*when, when_game_starts_choices)) return std::unexpected(refused("unknown `when_game_starts`: " + *when));
  auto language = text(value, "language", preferences.language);
  if (!language) return std::unexpected(language.error());
  if (!is_language_tag(*language)) return std::unexpected(refused("`language` is not a language tag"));
  auto sort = text(value, "instance_sort", preferences.instance_sort);
  if (!sort) return std::unexpected(sort.error());
  if (!one_of(*sort, sort_choices)) return std::unexpected(refused("unknown `instance_sort`: " + *sort));
  return Preferences{.when_game_starts = *when, .language = *language, .instance_sort = *sort};
}

Result<Preferences> parse_preferences(std::string_view text) {
  // With exceptions turned off, bad text gives a discarded value instead of throwing.
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::unexpected(refused("not JSON"));
  return preferences_from_json(value);
}

OrderedJson preferences_to_json(const Preferences& preferences) {
  OrderedJson value;
  value["when_game_starts"] = preferences.when_game_starts;
  value["language"] = preferences.language;
  value["instance_sort"] = preferences.instance_sort;
  return value;
}

std::filesystem::path preferences_file(const std::filesystem::path& base) { return base / file_name; }

Result<Preferences> load_preferences(const std::filesystem::path& base) {
  auto stored = store::read_text_file_if_present(preferences_file(base).string());
  if (!stored) return std::unexpected(stored.error());
  // Only an absent file means defaults; an empty file fails as "not JSON".
  if (!*stored) return Preferences{};
  return parse_preferences(**stored);
}

Result<void> store_preferences(const std::filesystem::path& base, const Preferences& preferences) {
  const auto path = preferences_file(base).string();
  // The lock spans the read, merge and replace, so another store using the same lock cannot slip
  // in between.
  auto lock = store::FileLock::acquire(path);
  if (!lock) return std::unexpected(lock.error());
  OrderedJson document = OrderedJson::object();
  auto stored = store::read_text_file_if_present(path);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) {
    auto kept = OrderedJson::parse(**stored, nullptr, false);
    // The ordered parse is kept only when the strict parse also accepts the text, so unknown keys
    // keep their order.
    if (!kept.is_discarded() && kept.is_object() && parse_preferences(**stored)) {
      document = std::move(kept);
    } else if (auto aside = store::set_aside_file(path); aside) {
      std::fprintf(stderr, "preferences: the file was damaged; kept as %s\n", aside->c_str());
      std::fflush(stderr);
    } else {
      return std::unexpected(aside.error());
    }
  }
  const OrderedJson chosen = preferences_to_json(preferences);
  // Only the known keys are overwritten: unknown keys stay put, and keys that were missing are
  // added at the end.
  for (const auto& [key, value] : chosen.items()) document[key] = value;
  return store::replace_file(path, document.dump(2));
}

}  // namespace vorn::preferences
