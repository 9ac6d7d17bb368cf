// Opens addresses and folders with the desktop's default application, through GIO (no shell).

#include "shell/args.hpp"
#include "host.hpp"

namespace shell {
namespace {

// Outward links (new-tab links, or any link clicked with Ctrl or Shift) go to the desktop's
// default application; everything else stays with the web view.
constexpr const char* script = R"js(
  const bridge = window.__BRIDGE_INTERNALS__;
  const outward = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const start = event.target instanceof Element ? event.target : event.target && event.target.parentElement;
    const link = start ? start.closest("a[href], area[href]") : null;
    if (!link || !link.href) return;
    if (!(link.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href, location.href);
    } catch (error) {
      return;
    }
    const sameOrigin = url.protocol === location.protocol && url.host === location.host;
    if (sameOrigin || !outward.includes(url.protocol)) return;
    event.preventDefault();
    bridge.invoke("plugin:opener|open_url", { url: url.href }).catch((error) => console.error(error));
  });
)js";

// Carries the reply through the asynchronous launch. The callback takes it back into a unique_ptr,
// so it is freed once, when the launch ends.
struct Pending {
  ReplyPtr reply;
};

// With no default display there is no launch context, and the launch goes ahead without one.
GAppLaunchContext* launch_context() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr;
}

void launch_uri(const std::string& uri, ReplyPtr reply) {
  g_autoptr(GAppLaunchContext) context = launch_context();
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), context, nullptr,
      [](GObject* /*source*/, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        g_autoptr(GError) error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          pending->reply->resolve(nullptr);
        } else {
          pending->reply->reject(error->message);
        }
      },
      new Pending{std::move(reply)});
}

// The checks run in order: the url argument, then the optional "with", then the URI's form, then
// the window's URL scope. Every failure rejects the call but still returns true, because the
// command was recognised.
bool open_url(Host& host, const Call& call, const ReplyPtr& reply) {
  auto url = argument<std::string>(call, "url");
  if (!url) {
    reply->reject(url.error().message());
    return true;
  }
  auto with = optional_argument<std::string>(call.args, call.command, "with");
  if (!with) {
    reply->reject(with.error().message());
    return true;
  }
  if (*with) {
    // Naming a program would let the page start any executable.
    reply->reject("opening with a named program is not allowed");
    return true;
  }
  // g_uri_is_valid accepts only absolute URIs, so a bare "example.com" with no scheme is refused
  // here.
  if (!g_uri_is_valid(url->c_str(), G_URI_FLAGS_NONE, nullptr)) {
    reply->reject("invalid url " + *url);
    return true;
  }
  // The scope is looked up by the label of this window's configuration.
  if (!host.context().acl.url_in_scope(host.window_config().label, *url)) {
    reply->reject("Not allowed to open url " + *url);
    return true;
  }
  launch_uri(*url, reply);
  return true;
}

// Asks the file manager to show the items selected; without one on the session bus, opens the
// folder that holds the first item.
bool reveal_item_in_dir(const Call& call, const ReplyPtr& reply) {
  std::vector<std::string> paths;
  // A "paths" key wins over "path". When it is present, it must be a non-empty array of strings
  // only.
  if (call.args.is_object() && call.args.contains("paths")) {
    const nlohmann::json& list = call.args["paths"];
    if (!list.is_array() || list.empty() || !std::ranges::all_of(list, [](const auto& p) { return p.is_string(); })) {
      reply->reject(ArgumentError{call.command, "paths", "expected a non-empty list of strings"}.message());
      return true;
    }
    for (const auto& p : list) paths.push_back(p.get<std::string>());
  } else {
    auto path = argument<std::string>(call, "path");
    if (!path) {
      reply->reject(path.error().message());
      return true;
    }
    paths.push_back(*path);
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const std::string& path : paths) {
    g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
    // One relative or missing path rejects the whole request. The builder is cleared here because
    // it is never handed to g_variant_new.
    if (!g_path_is_absolute(path.c_str()) || !g_file_query_exists(file, nullptr)) {
      g_variant_builder_clear(&uris);
      reply->reject("path does not exist: " + path);
      return true;
    }
    g_autofree char* uri = g_file_get_uri(file);
    g_variant_builder_add(&uris, "s", uri);
  }
  // The fallback folder is the parent of the first item. A path with no parent, such as "/", falls
  // back to the item itself.
  g_autoptr(GFile) first = g_file_new_for_path(paths.front().c_str());
  g_autoptr(GFile) parent = g_file_get_parent(first);
  g_autofree char* parent_uri = g_file_get_uri(parent != nullptr ? parent : first);

  struct Reveal {
    ReplyPtr reply;
    std::string fallback;
  };
  // When there is no session bus, the folder is opened directly instead of asking a file manager.
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    g_variant_builder_clear(&uris);
    launch_uri(parent_uri, reply);
    return true;
  }
  // The URIs go to ShowItems with an empty startup id, and the call is given 5000 ms to answer.
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (answer != nullptr) {
          reveal->reply->resolve(nullptr);
        } else {
          // Any D-Bus failure, whether no file manager or a timeout, falls back to opening the
          // folder. The reply is passed on, so the call is still answered once.
          launch_uri(reveal->fallback, std::move(reveal->reply));
        }
      },
      new Reveal{reply, parent_uri});
  return true;
}

// Returns false for any other name, so the router answers that the command was not found.
bool opener_command(Host& host, std::string_view command, const Call& call, ReplyPtr reply) {
  if (command == "open_url") return open_url(host, call, reply);
  if (command == "reveal_item_in_dir") return reveal_item_in_dir(call, reply);
  return false;
}

}  // namespace

// Pairs the click script, which sends outward links to open_url, with the handler for both
// commands.
Service opener_service() {
  Service service;
  service.name = "opener";
  service.page_script = script;
  service.handle = opener_command;
  return service;
}

}  // namespace shell
