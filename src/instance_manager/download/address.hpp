#pragma once

// Where a build is published on the asset server.

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::download {

// The build archive's address for `version` (99 is build 38 without custom maps).
std::string archive_url(std::string_view base_url, std::uint8_t version);

}  // namespace vorn::download
