// The application's own origin: the compiled-in page, decompressed on request.

#include <libsoup/soup.h>

#include <cstring>

#include "host.hpp"

namespace shell {
namespace {

// Wraps body in a memory stream and answers with it. The byte count of body sets the response
// length, and every response, errors included, carries nosniff and no-cache.
void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view content_type,
            GBytes* body) {
  gsize size = 0;
  g_bytes_get_data(body, &size);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  std::string type(content_type);
  // Text types and JSON are marked UTF-8. For example, "text/html" becomes "text/html;
  // charset=utf-8", while "image/png" is sent unchanged.
  if (type.starts_with("text/") || type == "application/json") type += "; charset=utf-8";
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void finish_text(WebKitURISchemeRequest* request, int status, const char* reason) {
  // The reason phrase doubles as the body and is wrapped without copying, so it must outlive the
  // response, as the literals passed here do.
  g_autoptr(GBytes) body = g_bytes_new_static(reason, std::strlen(reason));
  finish(request, status, reason, "text/plain", body);
}

// data is the heap weak_ptr from register_app_scheme. Locking it keeps the Host alive only while
// this one request is served.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  // The web context may outlive the host; a request after that finds no page to serve.
  std::shared_ptr<const Host> host = static_cast<std::weak_ptr<const Host>*>(data)->lock();
  if (host == nullptr) {
    finish_text(request, 503, "Service Unavailable");
    return;
  }
  g_autoptr(GUri) uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  const char* uri_host = uri != nullptr ? g_uri_get_host(uri) : nullptr;
  // Only the app's own host, compared case-insensitively, and no explicit port are served. A URI
  // that fails to parse, names another host or gives any port gets 403.
  if (uri == nullptr || uri_host == nullptr || g_ascii_strcasecmp(uri_host, app_host) != 0 ||
      g_uri_get_port(uri) != -1) {
    finish_text(request, 403, "Forbidden");
    return;
  }
  // G_URI_FLAGS_NONE gives the path percent-decoded, as the asset keys are written.
  const Asset* asset = host->context().assets.lookup(g_uri_get_path(uri));
  if (asset == nullptr) {
    finish_text(request, 404, "Not Found");
    return;
  }
  auto content = decompress(*asset);
  if (!content) {
    finish_text(request, 500, "Internal Server Error");
    return;
  }
  // The decompressed bytes move to the heap, and the GBytes frees them in its free function, so
  // they live as long as the response holds them.
  auto* owned = new std::vector<std::uint8_t>(std::move(*content));
  g_autoptr(GBytes) body = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  finish(request, 200, "OK", content_type_for(asset->key), body);
}

}  // namespace

void register_app_scheme(Host& host, WebKitWebContext* web_context) {
  // The context deletes the weak_ptr through the destroy notify. Being weak, it never keeps the
  // Host alive.
  webkit_web_context_register_uri_scheme(
      web_context, app_scheme, serve, new std::weak_ptr<const Host>(host.weak_from_this()),
      [](gpointer data) { delete static_cast<std::weak_ptr<const Host>*>(data); });
}

}  // namespace shell
