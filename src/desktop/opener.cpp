#include "desktop/opener.hpp"

#include <gio/gio.h>

#include <memory>

namespace vorn::desktop {
namespace {

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
struct GUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

}  // namespace

Result<void> open_with_default_application(const std::string& path) {
  if (path.empty()) return std::unexpected(Error::io_message("cannot open an empty path"));
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(Error::io_message("file name contained an unexpected NUL byte"));
  }
  // GIO resolves a relative path against our working directory and turns the
  // bytes into a file:// URI with the needed escapes.
  std::unique_ptr<GFile, GUnref> file(g_file_new_for_path(path.c_str()));
  std::unique_ptr<gchar, GFree> uri(g_file_get_uri(file.get()));
  GError* raw_error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw_error);
  std::unique_ptr<GError, GErrorFree> error(raw_error);
  if (launched) return {};
  return std::unexpected(
      Error::io_message(error ? error->message : "no application is registered to open " + std::string(uri.get())));
}

}  // namespace vorn::desktop
