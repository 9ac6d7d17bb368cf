#pragma once

// The running application: the state the bridge and the services share. Main thread only,
// except where a member says otherwise.

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/event_inbox.hpp"
#include "shell/events.hpp"
#include "shell/tasks.hpp"

namespace shell {

// The address every page of the application is served under.
inline constexpr const char* app_scheme = "app";
inline constexpr const char* app_host = "localhost";
inline constexpr const char* app_root = "app://localhost/";

// Whether `uri` is a page of the application's own origin.
bool is_app_uri(const char* uri);

// Runs `work` on the main thread: at once when already there, otherwise from the event loop.
void on_main_thread(std::function<void()> work);

using ReplyRef = std::shared_ptr<WebKitScriptMessageReply>;
ReplyRef adopt_reply(WebKitScriptMessageReply* reply);  // takes a new reference

class Host : public std::enable_shared_from_this<Host> {
 public:
  Host(Context context, std::vector<Service> services, CommandHandler handler);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  ~Host();

  [[nodiscard]] const Context& context() const { return context_; }
  [[nodiscard]] const WindowConfig& window_config() const { return window_config_; }
  [[nodiscard]] const std::string& token() const { return token_; }
  [[nodiscard]] const std::vector<Service>& services() const { return services_; }
  [[nodiscard]] const CommandHandler& handler() const { return handler_; }

  // Null once the window has gone.
  [[nodiscard]] GtkWindow* window() const { return window_; }
  [[nodiscard]] WebKitWebView* view() const { return view_; }
  void attach(GtkWindow* window, WebKitWebView* view);
  void detach();

  // Connects `handler` to `signal` of `instance` with this host as its data. Every handler
  // connected this way is disconnected when the host goes, from objects that are still alive.
  void connect(gpointer instance, const char* signal, GCallback handler);

  // While set, a close asked for from the window system leaves the window open and tells the
  // page ("shell://close-requested"), which may then close it ("plugin:window|confirm_close").
  // A new document clears it.
  [[nodiscard]] bool close_guarded() const { return close_guarded_; }
  void set_close_guarded(bool guarded) { close_guarded_ = guarded; }
  // When a guarded close last asked the page for a sign of life that has not come back yet
  // (monotonic microseconds); 0 when none is waiting.
  [[nodiscard]] gint64 unanswered_since() const { return unanswered_since_; }
  void set_unanswered_since(gint64 since) { unanswered_since_ = since; }

  EventHub& events() { return events_; }
  // The page's listeners change through these, so that workers know which events to keep.
  std::uint32_t listen(std::string event, std::uint64_t handler);
  bool unlisten(std::string_view event, std::uint32_t id);
  // A new document: the old one's listeners, waiter and queued events are gone.
  void reset_events();
  // Thread-safe: where worker threads leave their events for the page (see EventInbox).
  [[nodiscard]] const std::shared_ptr<EventInbox>& inbox() const { return inbox_; }
  void set_inbox(std::shared_ptr<EventInbox> inbox) { inbox_ = std::move(inbox); }
  // Moves what workers left in the inbox into the batches for the page, in the order they sent it.
  void take_inbox();
  // The page asks for its next batch of events: now if any are held, else when some come.
  void wait_for_events(EventHub::Deliver deliver);
  // Thread-safe: what a command may do with the application.
  [[nodiscard]] AppHandlePtr handle() const { return handle_; }
  void set_handle(AppHandlePtr handle) { handle_ = std::move(handle); }

  // Sends an event to every listener. A payload the page could not parse is dropped.
  void emit(std::string_view event, std::string_view payload_json);
  // Answers a page call with "+" (resolve) or "-" (reject) and the serialized value, which the
  // bridge script parses; it carries the events queued before it that the page has not taken.
  void answer(const ReplyRef& reply, bool ok, std::string_view json_text);
  // Hands `text` to the page as a string (an answer or a batch of events).
  void answer_text(const ReplyRef& reply, const std::string& text);
  // Answers are made in the context the page's messages arrive in (see answer_text).
  void adopt_script_context(JSCContext* context);

 private:
  Context context_;
  WindowConfig window_config_;
  std::vector<Service> services_;
  CommandHandler handler_;
  std::string token_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  JSCContext* jsc_ = nullptr;
  bool close_guarded_ = false;
  gint64 unanswered_since_ = 0;
  // The objects `connect` attached handlers to; weak, so the host keeps none of them alive.
  std::list<GWeakRef> connected_;
  void queue_held_events();
  void note_page_waiting();

  EventHub events_;
  std::shared_ptr<EventInbox> inbox_;
  AppHandlePtr handle_;
};

// Services the shell always has: application information, events, windows, web views.
std::vector<Service> core_services(const AutomationOptions& automation = {});

// Routes one page call: shell commands through the permission list, everything else to the handler.
void route(Host& host, Call call, ReplyPtr reply);

// The page script injected into every page of the application: the bridge, then each service's script.
std::string page_scripts(const Host& host);
// Answers the bridge's messages on `manager`.
void connect_bridge(Host& host, WebKitUserContentManager* manager);
// Serves the compiled-in page under the application's origin.
void register_app_scheme(Host& host, WebKitWebContext* web_context);
// While it lives, GTK and WebKit start without setting up GL in this process, when the page is to
// be drawn on the CPU (see web_tuning.cpp). The environment variables it sets for that start are
// taken back when it goes, so the programs the application starts later inherit the user's own.
class StartWithoutGl {
 public:
  explicit StartWithoutGl(const WebViewOptions& options);
  ~StartWithoutGl();
  StartWithoutGl(const StartWithoutGl&) = delete;
  StartWithoutGl& operator=(const StartWithoutGl&) = delete;

 private:
  std::vector<std::string> set_;
};

// The web context and settings of the one view, tuned for a small local page.
WebKitWebContext* make_web_context();
void tune_settings(WebKitSettings* settings, const WebViewOptions& options);
// Creates the configured window and loads its page.
std::expected<void, std::string> create_window(Host& host, const WebViewOptions& options);

}  // namespace shell
