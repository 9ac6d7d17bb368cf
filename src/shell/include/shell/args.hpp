#pragma once

// Reading a command's arguments. The shell's own commands and the application's commands read
// them through this one layer, so an argument error reads the same whoever answers the call.

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "shell/command.hpp"

namespace shell {

// Serializes any value without throwing: bytes that are not UTF-8 are replaced.
std::string dump_json(const Value& value);
// One JSON string value, serialized.
std::string json_string(std::string_view text);

// A command argument that is missing or will not do.
struct ArgumentError {
  std::string command;
  std::string key;
  std::string reason;
  // "invalid args `key` for command `command`: reason", the text the page receives.
  [[nodiscard]] std::string message() const;
};

// How a reason names a value it did not expect: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const nlohmann::json& value);
// The same names for the values a streaming reader meets one at a time.
std::string describe_integer(std::int64_t value);
std::string describe_unsigned(std::uint64_t value);
std::string describe_float(double value);
std::string describe_string(std::string_view value);
// "invalid type: <found>, expected <expected>"
std::string invalid_type(std::string_view found, std::string_view expected);

// Reads a value as T (a string, a boolean, an unsigned integer or any JSON value); the error is the reason.
template <typename T>
std::expected<T, std::string> read_value(const nlohmann::json& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (value.is_string()) return value.get<std::string>();
    return std::unexpected(invalid_type(describe(value), "a string"));
  } else if constexpr (std::is_same_v<T, bool>) {
    if (value.is_boolean()) return value.get<bool>();
    return std::unexpected(invalid_type(describe(value), "a boolean"));
  } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint32_t>) {
    bool non_negative = value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
    if (non_negative && value.get<std::uint64_t>() <= std::numeric_limits<T>::max()) {
      return static_cast<T>(value.get<std::uint64_t>());
    }
    return std::unexpected(invalid_type(describe(value), "a non-negative integer"));
  } else {
    static_assert(std::is_same_v<T, nlohmann::json>, "no reader for this type");
    return value;
  }
}

// A reader of one argument: the value, or the reason it will not do.
template <typename Read>
using read_result_t = typename std::invoke_result_t<Read, const nlohmann::json&>::value_type;

// The value under `key`, read by `read`.
template <typename Read>
std::expected<read_result_t<Read>, ArgumentError> argument(const Call& call, std::string_view key, Read read) {
  auto refuse = [&](std::string reason) {
    return std::unexpected(ArgumentError{call.command, std::string(key), std::move(reason)});
  };
  if (!call.args.is_object() || !call.args.contains(key)) {
    return refuse("command " + call.command + " missing required key " + std::string(key));
  }
  auto value = read(call.args.at(key));
  if (!value) return refuse(std::move(value.error()));
  return std::move(*value);
}

template <typename T>
std::expected<T, ArgumentError> argument(const Call& call, std::string_view key) {
  return argument(call, key, read_value<T>);
}

// Like `argument`, but a missing key or null gives nothing.
template <typename T>
std::expected<std::optional<T>, ArgumentError> optional_argument(const nlohmann::json& object,
                                                                 std::string_view command, std::string_view key) {
  if (!object.is_object() || !object.contains(key) || object.at(key).is_null()) return std::optional<T>{};
  auto value = read_value<T>(object.at(key));
  if (!value) return std::unexpected(ArgumentError{std::string(command), std::string(key), std::move(value.error())});
  return std::optional<T>(std::move(*value));
}

}  // namespace shell
