// The one window: a GTK window holding the web view, with its own web context.

#include <cstdlib>

#include "shell/args.hpp"
#include "host.hpp"

namespace shell {
namespace {

bool automation_requested() { return g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr; }

// A driver session (WebKitWebDriver) gets the one view we have rather than a new one.
WebKitWebView* on_session_wants_view(WebKitAutomationSession* /*session*/, gpointer data) {
  return static_cast<Host*>(data)->view();
}

void on_automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session, gpointer data) {
  Host& host = *static_cast<Host*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, host.context().config.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(host.context().config.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  host.connect(session, "create-web-view", G_CALLBACK(on_session_wants_view));
}

// A dropped file must not replace the page: the view would navigate to its file: address.
// The shell keeps the drop and tells the page instead.
gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (uri == nullptr || g_ascii_strncasecmp(uri, "file:", 5) != 0) return FALSE;
  webkit_policy_decision_ignore(decision);
  Host& host = *static_cast<Host*>(data);
  if (host.window_config().drag_drop) {
    g_autofree char* path = g_filename_from_uri(uri, nullptr, nullptr);
    if (path != nullptr) host.emit("shell://drag-drop", dump_json({{"paths", {path}}}));
  }
  return TRUE;
}

// The page gets no second window; links that ask for one are left unopened.
GtkWidget* on_create(WebKitWebView* /*view*/, WebKitNavigationAction* /*action*/, gpointer /*data*/) { return nullptr; }

// The engine's own menu offers Back, Forward and Reload, and Reload would start the page over
// with its state lost; the page draws the menus it has.
gboolean on_context_menu(WebKitWebView* /*view*/, WebKitContextMenu* /*menu*/, GdkEvent* /*event*/,
                         WebKitHitTestResult* /*hit*/, gpointer /*data*/) {
  return TRUE;
}

void on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer data) {
  // A new document: listeners registered by the old one are gone with it, and so is its
  // wish to be asked before the window closes.
  if (event == WEBKIT_LOAD_COMMITTED) {
    static_cast<Host*>(data)->reset_events();
    static_cast<Host*>(data)->set_close_guarded(false);
    static_cast<Host*>(data)->set_unanswered_since(0);
  }
}

// A guarded close asks the page; a page that has not answered a script round trip for this long
// when the user asks again is taken to hang, and the window closes.
constexpr gint64 hung_page_us = 3 * G_USEC_PER_SEC;

void on_sign_of_life(GObject* view, GAsyncResult* result, gpointer data) {
  auto* weak = static_cast<std::weak_ptr<Host>*>(data);
  g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (auto host = weak->lock()) host->set_unanswered_since(0);
  delete weak;
}

// The window system asks to close the window (its close button, a keyboard shortcut). A page
// that guards the close decides: the shell tells it and keeps the window. A page that has stopped
// answering cannot decide, and must not keep the user from closing the window.
gboolean on_delete(GtkWidget* /*window*/, GdkEvent* /*event*/, gpointer data) {
  Host& host = *static_cast<Host*>(data);
  if (!host.close_guarded() || host.view() == nullptr) return FALSE;
  const gint64 now = g_get_monotonic_time();
  const gint64 since = host.unanswered_since();
  if (!webkit_web_view_get_is_web_process_responsive(host.view()) || (since != 0 && now - since >= hung_page_us)) {
    g_warning("closing without asking: the page does not respond");
    return FALSE;
  }
  if (since == 0) {
    host.set_unanswered_since(now);
    webkit_web_view_evaluate_javascript(host.view(), "0", -1, nullptr, nullptr, nullptr, on_sign_of_life,
                                        new std::weak_ptr<Host>(host.weak_from_this()));
  }
  host.emit("shell://close-requested", "{}");
  return TRUE;
}

// The page's process is gone (it crashed or ran out of memory): there is no page left to ask
// before closing.
void on_web_process_terminated(WebKitWebView* /*view*/, WebKitWebProcessTerminationReason reason, gpointer data) {
  g_warning("the page's process ended (%s)", reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                                             : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                                                                                                  : "ended by the program");
  static_cast<Host*>(data)->set_close_guarded(false);
}

// The view asks to close (a driver's "close window", or the page's own window.close()).
void on_close(WebKitWebView* /*view*/, gpointer data) {
  if (GtkWindow* window = static_cast<Host*>(data)->window()) gtk_widget_destroy(GTK_WIDGET(window));
}

void on_destroy(GtkWidget* /*window*/, gpointer data) {
  static_cast<Host*>(data)->detach();
  gtk_main_quit();
}

GdkPixbuf* make_icon(const Icon& icon) {
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

std::string start_address(const WindowConfig& window) {
  // The configured start page is shown at the root address.
  if (window.url.empty() || window.url == "index.html" || window.url == "/index.html") return app_root;
  std::string path = window.url.starts_with('/') ? window.url.substr(1) : window.url;
  return std::string(app_root) + path;
}

}  // namespace

std::expected<void, std::string> create_window(Host& host, const WebViewOptions& options) {
  const WindowConfig& config = host.window_config();
  bool automated = automation_requested();

  // Our own context, never the default one: the scheme and automation settings are ours alone.
  WebKitWebContext* web_context = make_web_context();
  register_app_scheme(host, web_context);
  if (automated) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    host.connect(web_context, "automation-started", G_CALLBACK(on_automation_started));
  }

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  connect_bridge(host, manager);

  WebKitSettings* settings = webkit_settings_new();
#ifdef SHELL_DEVTOOLS
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  tune_settings(settings, options);

  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", manager,
                                   "settings", settings, "is-controlled-by-automation", automated, nullptr));
  g_object_unref(settings);
  g_object_unref(manager);
  g_object_unref(web_context);  // the view keeps it

  host.connect(view, "decide-policy", G_CALLBACK(on_decide_policy));
  host.connect(view, "create", G_CALLBACK(on_create));
  host.connect(view, "context-menu", G_CALLBACK(on_context_menu));
  host.connect(view, "load-changed", G_CALLBACK(on_load_changed));
  host.connect(view, "close", G_CALLBACK(on_close));
  host.connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(GTK_WINDOW(window), config.closable ? TRUE : FALSE);
  gtk_window_set_accept_focus(GTK_WINDOW(window), config.focus ? TRUE : FALSE);
  if (!host.context().icon.rgba.empty()) {
    GdkPixbuf* icon = make_icon(host.context().icon);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  host.attach(GTK_WINDOW(window), view);
  host.connect(window, "delete-event", G_CALLBACK(on_delete));
  host.connect(window, "destroy", G_CALLBACK(on_destroy));

  if (config.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
  webkit_web_view_load_uri(view, start_address(config).c_str());
  if (config.visible) {
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
  }
  return {};
}

}  // namespace shell
