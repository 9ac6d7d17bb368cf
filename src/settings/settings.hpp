#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "error.hpp"
#include "records/settings.hpp"

namespace vorn {

// $HOME/.vorn_launcher, created one level deep when missing.
Result<std::filesystem::path> get_base_dir();
// Where the base folder is, without creating or examining it.
Result<std::filesystem::path> locate_base_dir();
// Reads settings.json, writing the default record first when it does not exist.
Result<Settings> get_settings();
// The install location named in settings.json, read without creating or changing anything;
// nullopt when there is no readable, well-formed file to ask.
std::optional<std::string> stored_install_location();
// Rewrites settings.json whole.
Result<void> save_settings(Settings settings);
// Shows the base folder with the desktop's default application.
Result<void> open_settings_command();

}  // namespace vorn
