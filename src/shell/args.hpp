#pragma once

// Reading a shell command's arguments, with the same error texts as the program's own commands.

#include <cstdint>
#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "shell/command.hpp"

namespace shell {

// One JSON string value, serialized; bytes that are not UTF-8 are replaced.
std::string json_string(std::string_view text);
// Serializes any value without throwing on bad UTF-8.
std::string dump_json(const nlohmann::json& value);

// "invalid args `key` for command `name`: reason", serialized as a JSON string.
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

namespace detail {
std::string type_name(const nlohmann::json& value);

template <typename T>
constexpr const char* expected_name() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "a string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "a boolean";
  } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint32_t>) {
    return "a non-negative integer";
  } else {
    return "a value";
  }
}

template <typename T>
std::optional<T> convert(const nlohmann::json& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (value.is_string()) return value.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (value.is_boolean()) return value.get<bool>();
  } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint32_t>) {
    bool non_negative = value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
    if (non_negative && value.get<std::uint64_t>() <= std::numeric_limits<T>::max()) {
      return static_cast<T>(value.get<std::uint64_t>());
    }
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return value;
  }
  return std::nullopt;
}
}  // namespace detail

// The value under `key`; the error is the serialized argument error.
template <typename T>
std::expected<T, std::string> argument(const Call& call, std::string_view key) {
  if (!call.args.is_object() || !call.args.contains(key)) {
    return std::unexpected(
        argument_error(call.command, key, "command " + call.command + " missing required key " + std::string(key)));
  }
  const nlohmann::json& value = call.args.at(key);
  if (auto converted = detail::convert<T>(value)) return std::move(*converted);
  return std::unexpected(argument_error(
      call.command, key, "invalid type: " + detail::type_name(value) + ", expected " + detail::expected_name<T>()));
}

// Like `argument`, but a missing key or null gives nothing.
template <typename T>
std::expected<std::optional<T>, std::string> optional_argument(const nlohmann::json& object, std::string_view command,
                                                               std::string_view key) {
  if (!object.is_object() || !object.contains(key) || object.at(key).is_null()) return std::optional<T>{};
  const nlohmann::json& value = object.at(key);
  if (auto converted = detail::convert<T>(value)) return std::optional<T>(std::move(*converted));
  return std::unexpected(argument_error(
      command, key, "invalid type: " + detail::type_name(value) + ", expected " + detail::expected_name<T>()));
}

}  // namespace shell
