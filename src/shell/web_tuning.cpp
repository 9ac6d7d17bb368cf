// How the web view is tuned for an application that shows one small, local page:
// lean caches, none of the web features such a page has no use for, and no GPU compositing.

#include <cstdlib>

#include "host.hpp"

namespace shell {

// Drawn on the CPU, the window needs no GL, yet while they start GTK (choosing its visuals) and
// WebKit (finding a GPU to hand the web process, checking for its buffer-sharing renderer) load
// Mesa and set up EGL or GLX in this process: about 30 MiB of its memory and a tenth of a second
// of the start where GL is software, and on a desktop a context on the GPU the games use. These
// settings skip that set-up; a variable the user set is left as it is.
StartWithoutGl::StartWithoutGl(const WebViewOptions& options) {
  if (options.hardware_acceleration) return;
  const std::pair<const char*, const char*> settings[] = {
      {"GDK_GL", "disable"},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
      // No GPU for the web process to use: a path that cannot be opened.
      {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/nonexistent/vorn-launcher-draws-on-the-cpu"},
  };
  for (const auto& [name, value] : settings) {
    if (std::getenv(name) != nullptr) continue;
    if (::setenv(name, value, 0) == 0) set_.emplace_back(name);
  }
}

StartWithoutGl::~StartWithoutGl() {
  for (const std::string& name : set_) ::unsetenv(name.c_str());
}

WebKitWebContext* make_web_context() {
  WebKitWebContext* context = webkit_web_context_new();
  // One page, never navigated away from: no back-forward cache, and the smallest memory
  // and disk caches (the page itself is compiled in).
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

void tune_settings(WebKitSettings* settings, const WebViewOptions& options) {
  // Drawn on the CPU unless asked otherwise: compositing one small page needs no GPU, and its GL
  // context costs the web process most of its private memory (see WebViewOptions). Asked for,
  // WebKit keeps its own policy.
  if (!options.hardware_acceleration) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // The page plays no media, draws no WebGL and keeps no databases.
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
}

}  // namespace shell
