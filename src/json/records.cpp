// Placeholder until the strict reader lands.
#include "json/records.hpp"

namespace vorn::json {
namespace {
// Every reader and writer below fails with this one message: the settings reader and the writers
// as a Json error, the argument readers as its bare text.
Error missing() { return Error::json("the settings reader is not available in this build yet"); }
}  // namespace
Result<Settings> parse_settings_file(std::string_view) { return std::unexpected(missing()); }
std::expected<Settings, std::string> settings_from_argument(const nlohmann::json&) { return std::unexpected(missing().message()); }
std::expected<Instance, std::string> instance_from_argument(const nlohmann::json&) { return std::unexpected(missing().message()); }
// A string passes through unchanged; any other kind of value fails with the same message as the
// rest.
std::expected<std::string, std::string> string_from_argument(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::unexpected(missing().message());
}
Result<std::string> settings_to_pretty_json(const Settings&) { return std::unexpected(missing()); }
Result<std::string> settings_to_compact_json(const Settings&) { return std::unexpected(missing()); }
}  // namespace vorn::json
