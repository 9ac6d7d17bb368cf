#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/instance.hpp"

namespace vorn {

// The launcher's settings, as the settings file and the page hold them.
struct Settings {
  std::string install_location;
  std::vector<Instance> instances;
  std::optional<std::string> last_played;
  std::int32_t settings_version = 1;

  friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace vorn
