// How the web view is tuned for an application that shows one small, local page:
// lean caches, none of the web features such a page has no use for, and no GPU compositing.

#include "host.hpp"

namespace shell {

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
