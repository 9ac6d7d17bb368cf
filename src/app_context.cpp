/*
 * Builds the shell context from the build-generated configuration, permissions, 32 by 32 window
 * icon and page assets, passing make_context's error string through unchanged.
 */
#include "app_context.hpp"

namespace vorn {

std::expected<shell::Context, std::string> build_app_context() {
  return shell::make_context({
      .config_json = generated::app_config_json(),
      .permissions_json = generated::permissions_json(),
      .icon_rgba = generated::window_icon_rgba(),
      .icon_width = window_icon_size,
      .icon_height = window_icon_size,
      .assets = generated::page_assets(),
  });
}

}  // namespace vorn
