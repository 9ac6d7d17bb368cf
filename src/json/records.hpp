#pragma once

// JSON forms of the records: the strict reader and the two writers.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "records/instance.hpp"
#include "records/settings.hpp"

namespace vorn::json {

// Reads the settings file's text; messages carry " at line L column C".
Result<Settings> parse_settings_file(std::string_view text);

// Read a command argument; the error is the reason: the reader's message without a position.
std::expected<Settings, std::string> settings_from_argument(const nlohmann::json& value);
std::expected<Instance, std::string> instance_from_argument(const nlohmann::json& value);

// The settings as one value, keys in field order; fails on text that is not UTF-8.
Result<nlohmann::ordered_json> settings_to_value(const Settings& settings);
// Pretty file form (two-space indent, field order, no final newline).
Result<std::string> settings_to_pretty_json(const Settings& settings);
// Compact form for the page.
Result<std::string> settings_to_compact_json(const Settings& settings);

}  // namespace vorn::json
