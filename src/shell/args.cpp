/*
 * Builds the text of argument errors. Values are serialized to compact JSON that tolerates bad
 * UTF-8, and a JSON value is described by its kind and content, such as "integer `5`" or "string
 * \"a\"", so it can go into "invalid type: ..., expected ..." sentences.
 */
#include "shell/args.hpp"

#include <charconv>

namespace shell {

std::string dump_json(const Value& value) {
  // Indent -1 gives compact output. ensure_ascii false keeps non-ASCII characters as raw UTF-8.
  // The replace handler puts U+FFFD in place of invalid bytes instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_string(std::string_view text) { return dump_json(Value(text)); }

std::string ArgumentError::message() const {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

std::string describe_integer(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string describe_unsigned(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string describe_float(double value) {
  // Written out in full (never with an exponent) and always with a decimal point: 1e20 reads
  // `100000000000000000000.0`, 38 reads `38.0`.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text = ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
  // A text with no '.', 'n' or 'i' is a bare run of digits. The 'n' and 'i' checks keep "nan" and
  // "inf" from gaining ".0".
  if (text.find_first_of(".ni") == std::string::npos) text += ".0";
  return "floating point `" + text + "`";
}

std::string describe_string(std::string_view value) { return "string " + json_string(value); }

std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer:
      return describe_integer(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return describe_unsigned(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return describe_float(value.get<double>());
    case nlohmann::json::value_t::string:
      // get_ref returns a reference to the stored string. The type was checked by the switch, so
      // it cannot throw here.
      return describe_string(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    // Any remaining type, such as binary, is reported as a byte array.
    default:
      return "byte array";
  }
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

}  // namespace shell
