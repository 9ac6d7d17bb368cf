#include "desktop/opener.hpp"

#include <gio/gio.h>

#include <string>

namespace vorn::desktop {

Result<void> open_with_default_application(const std::string& path) {
  if (path.empty()) return std::unexpected(Error::io_message("cannot open an empty path"));
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(Error::io_message("file name contained an unexpected NUL byte"));
  }
  // GIO resolves a relative path against our working directory and turns the
  // bytes into a file:// URI with the needed escapes.
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  g_autofree gchar* uri = g_file_get_uri(file);
  g_autoptr(GError) error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
  return std::unexpected(
      Error::io_message(error ? error->message : "no application is registered to open " + std::string(uri)));
}

}  // namespace vorn::desktop
