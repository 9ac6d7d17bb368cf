#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "instance_manager/instance.hpp"

namespace vorn {

struct Settings {
  std::string install_location;
  std::vector<Instance> instances;
  std::optional<std::string> last_played;
  std::int32_t settings_version = 1;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// $HOME/.vorn_launcher, created one level deep when missing.
Result<std::filesystem::path> get_base_dir();
// Reads settings.json, writing the default record first when it does not exist.
Result<Settings> get_settings();
// Rewrites settings.json whole.
Result<void> save_settings(Settings settings);
// Shows the base folder with the desktop's default application.
Result<void> open_settings_command();

}  // namespace vorn
