#pragma once

// The compiled-in application context: configuration, permission list, window icon and page assets.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "shell/context.hpp"

namespace vorn {

namespace generated {
// Generated at build time from config/, icons/ and the page build.
std::string_view app_config_json();
std::string_view permissions_json();
std::span<const std::uint8_t> window_icon_rgba();
std::span<const shell::Asset> page_assets();
}  // namespace generated

inline constexpr int window_icon_size = 32;

std::expected<shell::Context, std::string> build_app_context();

}  // namespace vorn
