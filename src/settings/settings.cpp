// Placeholder until the settings store lands.
#include "settings/settings.hpp"

namespace vorn {
namespace {
Error missing() { return Error::io_message("the settings store is not available in this build yet"); }
}  // namespace
Result<std::filesystem::path> get_base_dir() { return std::unexpected(missing()); }
Result<Settings> get_settings() { return std::unexpected(missing()); }
Result<void> save_settings(Settings) { return std::unexpected(missing()); }
Result<void> open_settings_command() { return std::unexpected(missing()); }
}  // namespace vorn
