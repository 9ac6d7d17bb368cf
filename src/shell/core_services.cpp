// Services every application has: application information, events, and read-only window facts.

#include "shell/args.hpp"
#include "host.hpp"

namespace shell {
namespace {

// The version of this shell library, answered by "plugin:app|shell_version".
constexpr const char* shell_version = "0.1.0";

// Returns true only after it has rejected the reply with the error's message, so each caller can
// end with `return true`: the command counts as handled even though it failed.
template <typename T>
bool reject_if_error(const std::expected<T, ArgumentError>& value, const ReplyPtr& reply) {
  if (value) return false;
  reply->reject(value.error().message());
  return true;
}

// Answers from the application's config, except "shell_version", which comes from the library
// constant. Returns false for any other command so the service reports it unknown; the call's
// arguments are never read.
bool app_command(Host& host, std::string_view command, const Call& /*call*/, const ReplyPtr& reply) {
  const AppConfig& config = host.context().config;
  if (command == "name") {
    reply->resolve(config.product_name);
  } else if (command == "version") {
    reply->resolve(config.version);
  } else if (command == "shell_version") {
    reply->resolve(shell_version);
  } else {
    return false;
  }
  return true;
}

// When the "event" argument is missing or of the wrong type, that error is passed through
// unchanged. A name is checked against the allowed characters only when it was read, so "a b" is
// rejected here, before any listener is added or event sent.
std::expected<std::string, ArgumentError> event_name(const Call& call) {
  auto name = argument<std::string>(call, "event");
  if (name && !valid_event_name(*name)) {
    return std::unexpected(ArgumentError{
        call.command, "event", "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."});
  }
  return name;
}

// Every argument is checked before the hub is touched, so a bad "handler" or "eventId" leaves no
// half-registered listener. "emit" and "emit_to" share one path; no target is read for "emit_to".
bool event_command(Host& host, std::string_view command, const Call& call, const ReplyPtr& reply,
                   bool emit_from_worker) {
  if (command == "listen") {
    auto name = event_name(call);
    if (reject_if_error(name, reply)) return true;
    auto handler = argument<std::uint64_t>(call, "handler");
    if (reject_if_error(handler, reply)) return true;
    reply->resolve(host.listen(*name, *handler));
  } else if (command == "unlisten") {
    auto name = event_name(call);
    if (reject_if_error(name, reply)) return true;
    auto id = argument<std::uint32_t>(call, "eventId");
    if (reject_if_error(id, reply)) return true;
    host.unlisten(*name, *id);
    reply->resolve(nullptr);
  } else if (command == "emit" || command == "emit_to") {
    auto name = event_name(call);
    if (reject_if_error(name, reply)) return true;
    // Missing or non-object arguments give a JSON null payload. The payload is serialized once
    // here, so both delivery paths below send the same text.
    std::string payload =
        dump_json(call.args.is_object() ? call.args.value("payload", nlohmann::json()) : nlohmann::json());
    if (emit_from_worker) {
      // Sent the way a long command does, from a task worker thread.
      AppHandlePtr app = host.handle();
      // The lambda holds its own copies of the handle, name and payload, because this call's
      // arguments are gone by the time the worker runs. The reply is resolved before the event is
      // sent, not after.
      app->spawn_task([app, event = *name, payload] { app->emit(event, payload); });
    } else {
      host.emit(*name, payload);
    }
    reply->resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

// Outer size uses the frame extents of the realized window, which include the decorations; an
// unrealized window falls back to the inner size. Both are multiplied by the scale factor, so an
// 800x600 window at scale 2 reports 1600x1200.
nlohmann::json size_of(GtkWindow* window, bool outer) {
  GtkWidget* widget = GTK_WIDGET(window);
  int scale = gtk_widget_get_scale_factor(widget);
  int width = 0, height = 0;
  if (outer && gtk_widget_get_window(widget) != nullptr) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gtk_widget_get_window(widget), &frame);
    width = frame.width;
    height = frame.height;
  } else {
    gtk_window_get_size(window, &width, &height);
  }
  return {{"width", width * scale}, {"height", height * scale}};
}

// Without a window every command is rejected, including ones this service does not have. So no
// window command returns false in that case.
bool window_command(Host& host, std::string_view command, const Call& call, const ReplyPtr& reply) {
  GtkWindow* window = host.window();
  if (window == nullptr) {
    reply->reject("window not found");
    return true;
  }
  if (command == "set_close_guard") {
    auto guard = argument<bool>(call, "guard");
    if (reject_if_error(guard, reply)) return true;
    host.set_close_guarded(*guard);
    reply->resolve(nullptr);
    return true;
  }
  if (command == "confirm_close") {
    // Closes whether guarded or not: the page has decided. The answer goes first, while the
    // page is still there to take it.
    reply->resolve(nullptr);
    // The destroy waits for an idle callback on the main loop, so the resolved reply reaches the
    // page before the window and page are torn down. The callback holds a weak reference and does
    // nothing if the Host is already gone. It also fetches the window again, because the window
    // may have closed in the meantime. The destroy-notify frees the heap-allocated weak pointer
    // once the source is removed.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          if (auto host = static_cast<std::weak_ptr<Host>*>(data)->lock()) {
            if (GtkWindow* still = host->window()) gtk_widget_destroy(GTK_WIDGET(still));
          }
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<Host>(host.weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<Host>*>(data); });
    return true;
  }
  if (command == "minimize") {
    gtk_window_iconify(window);
    reply->resolve(nullptr);
    return true;
  }
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  // An unrealized window has no GdkWindow; the empty state makes "is_minimized" and
  // "is_fullscreen" report false.
  GdkWindowState state = gdk_window != nullptr ? gdk_window_get_state(gdk_window) : GdkWindowState{};
  const WindowConfig& config = host.window_config();
  auto flag = [&](bool value) { reply->resolve(value); };
  if (command == "title") {
    reply->resolve(gtk_window_get_title(window) != nullptr ? gtk_window_get_title(window) : "");
  } else if (command == "get_all_windows") {
    // Only the one configured window's label is listed.
    reply->resolve(nlohmann::json::array({config.label}));
  } else if (command == "inner_size") {
    reply->resolve(size_of(window, false));
  } else if (command == "outer_size") {
    reply->resolve(size_of(window, true));
  } else if (command == "scale_factor") {
    reply->resolve(gtk_widget_get_scale_factor(widget));
  } else if (command == "is_resizable") {
    flag(gtk_window_get_resizable(window) != FALSE);
  } else if (command == "is_decorated") {
    flag(gtk_window_get_decorated(window) != FALSE);
  } else if (command == "is_closable") {
    flag(gtk_window_get_deletable(window) != FALSE);
  } else if (command == "is_maximizable") {
    // The window counts as maximizable only when the config allows it and GTK currently lets the
    // window be resized.
    flag(config.maximizable && gtk_window_get_resizable(window) != FALSE);
  } else if (command == "is_minimizable") {
    // Comes from the config alone; GTK is not asked.
    flag(config.minimizable);
  } else if (command == "is_maximized") {
    flag(gtk_window_is_maximized(window) != FALSE);
  } else if (command == "is_minimized") {
    flag((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  } else if (command == "is_fullscreen") {
    flag((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  } else if (command == "is_visible") {
    flag(gtk_widget_get_visible(widget) != FALSE);
  } else if (command == "is_focused") {
    flag(gtk_window_is_active(window) != FALSE);
  } else if (command == "is_enabled") {
    flag(gtk_widget_get_sensitive(widget) != FALSE);
  } else {
    return false;
  }
  return true;
}

// Text the page copies goes to the desktop's clipboard: the page's own clipboard interface is not
// open to a page served from our scheme.
bool clipboard_command(Host& /*host*/, std::string_view command, const Call& call, const ReplyPtr& reply) {
  if (command != "write_text") return false;
  auto text = argument<std::string>(call, "text");
  if (reject_if_error(text, reply)) return true;
  // The length is passed explicitly, so the whole string is copied without relying on its
  // terminator.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->c_str(), static_cast<gint>(text->size()));
  reply->resolve(nullptr);
  return true;
}

bool webview_command(Host& host, std::string_view command, const Call& /*call*/, const ReplyPtr& reply) {
  if (command != "get_all_webviews") return false;
  nlohmann::json views = nlohmann::json::array();
  // Gives an empty array before the web view exists. The window label serves as both the view's
  // label and its window's label.
  if (host.view() != nullptr) {
    views.push_back({{"label", host.window_config().label}, {"windowLabel", host.window_config().label}});
  }
  reply->resolve(views);
  return true;
}

// Adapts a handler that takes the reply by const reference to the Service signature, which takes
// it by value.
Service make(const char* name, std::function<bool(Host&, std::string_view, const Call&, const ReplyPtr&)> handle) {
  Service service;
  service.name = name;
  service.handle = [handle = std::move(handle)](Host& host, std::string_view command, const Call& call,
                                                ReplyPtr reply) {
    return handle(host, command, call, reply);
  };
  return service;
}

}  // namespace

// The flag is copied into the events lambda, so later changes to `automation` do not affect the
// returned services.
std::vector<Service> core_services(const AutomationOptions& automation) {
  const bool from_worker = automation.emit_from_worker;
  auto events = [from_worker](Host& host, std::string_view command, const Call& call, const ReplyPtr& reply) {
    return event_command(host, command, call, reply, from_worker);
  };
  return {make("app", app_command), make("event", events), make("window", window_command),
          make("webview", webview_command), make("clipboard", clipboard_command)};
}

}  // namespace shell
