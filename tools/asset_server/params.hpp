#pragma once

// Small helpers every route of the stand-in asset server uses.

#include <httplib.h>

#include <charconv>
#include <cstddef>
#include <optional>
#include <string_view>

// Test bodies are the repeating letters a..z: byte i is 'a' + i % 26.
inline constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz";

inline std::optional<std::size_t> to_size(std::string_view text) {
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

inline std::size_t size_param(const httplib::Request& req, const char* key, std::size_t fallback) {
  if (!req.has_param(key)) return fallback;
  return to_size(req.get_param_value(key)).value_or(fallback);
}
