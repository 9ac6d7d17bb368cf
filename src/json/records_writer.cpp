// The JSON forms the core writes: the pretty file form, the compact form, and
// the value the page receives. Keys always come in field order, so the value
// is an ordered object, never nlohmann's sorted one.

#include <string>

#include "json/records.hpp"
#include "json/utf8.hpp"

namespace vorn::json {
namespace {

constexpr const char* bad_path = "path contains invalid UTF-8 characters";
constexpr const char* bad_text = "string contains invalid UTF-8 characters";

// Stops at the first field that is not valid UTF-8. Install location and instance paths get the
// path message, while instance names and last_played get the text message. Checking first turns
// what would be a thrown dump error into a Json error in the Result.
Result<void> check(const Settings& settings) {
  if (!is_valid_utf8(settings.install_location)) return std::unexpected(Error::json(bad_path));
  for (const Instance& instance : settings.instances) {
    if (!is_valid_utf8(instance.path)) return std::unexpected(Error::json(bad_path));
    if (!is_valid_utf8(instance.name)) return std::unexpected(Error::json(bad_text));
  }
  if (settings.last_played && !is_valid_utf8(*settings.last_played)) return std::unexpected(Error::json(bad_text));
  return {};
}

}  // namespace

// Keys come out in the order written here, not sorted. A missing last_played is written as null,
// not left out, so the key is always present. Version is written as an unsigned number.
Result<nlohmann::ordered_json> settings_to_value(const Settings& settings) {
  if (auto valid = check(settings); !valid) return std::unexpected(valid.error());
  nlohmann::ordered_json instances = nlohmann::ordered_json::array();
  for (const Instance& instance : settings.instances) {
    instances.push_back({{"name", instance.name},
                         {"version", static_cast<unsigned>(instance.version)},
                         {"is_free_weekend", instance.is_free_weekend},
                         {"path", instance.path}});
  }
  return nlohmann::ordered_json{
      {"install_location", settings.install_location},
      {"instances", std::move(instances)},
      {"last_played", settings.last_played ? nlohmann::ordered_json(*settings.last_played) : nullptr},
      {"settings_version", settings.settings_version},
  };
}

// Both text forms go through settings_to_value, so invalid UTF-8 is refused before dump runs.
// Pretty form indents by two spaces.
Result<std::string> settings_to_pretty_json(const Settings& settings) {
  auto value = settings_to_value(settings);
  if (!value) return std::unexpected(value.error());
  return value->dump(2);
}

Result<std::string> settings_to_compact_json(const Settings& settings) {
  auto value = settings_to_value(settings);
  if (!value) return std::unexpected(value.error());
  return value->dump();
}

}  // namespace vorn::json
