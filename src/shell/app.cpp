#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <optional>
#include <set>

#include "shell/args.hpp"
#include "host.hpp"
#include "shell/mailbox.hpp"
#include "shell/single_instance.hpp"

namespace shell {
namespace {

// A random value only the injected bridge script knows: a page that did not get the script
// cannot make a message the shell accepts, even while the view is navigating.
std::string make_token() {
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", g_random_int());
    token += part;
  }
  return token;
}

class AppHandleImpl final : public AppHandle {
 public:
  AppHandleImpl(std::weak_ptr<Host> host, std::shared_ptr<EventInbox> inbox, std::shared_ptr<TaskRuntime> tasks)
      : host_(std::move(host)), inbox_(std::move(inbox)), tasks_(std::move(tasks)) {}

  void emit(std::string_view event, std::string payload_json) override {
    if (g_main_context_is_owner(g_main_context_default())) {
      if (auto alive = host_.lock()) alive->emit(event, payload_json);
      return;
    }
    inbox_->post(std::string(event), std::move(payload_json));
  }

  void spawn_task(std::function<void()> task) override { tasks_->spawn(std::move(task)); }

 private:
  std::weak_ptr<Host> host_;
  std::shared_ptr<EventInbox> inbox_;
  std::shared_ptr<TaskRuntime> tasks_;
};

}  // namespace

bool is_app_uri(const char* uri) {
  if (uri == nullptr) return false;
  g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  return scheme != nullptr && host != nullptr && g_ascii_strcasecmp(scheme, app_scheme) == 0 &&
         g_ascii_strcasecmp(host, app_host) == 0 && g_uri_get_port(parsed) == -1;
}

void on_main_thread(std::function<void()> work) {
  if (g_main_context_is_owner(g_main_context_default())) {
    work();
    return;
  }
  // One process-wide mailbox, never destroyed: workers may still post while the process exits.
  static Mailbox* mailbox = new Mailbox([] {
    // Below the window's redraws: a flood of events piles up into bigger batches instead of
    // keeping the main thread from drawing.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer) -> gboolean {
          mailbox->drain();
          return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
  });
  mailbox->post(std::move(work));
}

ReplyRef adopt_reply(WebKitScriptMessageReply* reply) {
  return ReplyRef(webkit_script_message_reply_ref(reply), [](WebKitScriptMessageReply* r) {
    if (r != nullptr) webkit_script_message_reply_unref(r);
  });
}

Host::Host(Context context, std::vector<Service> services, CommandHandler handler)
    : context_(std::move(context)), services_(std::move(services)), handler_(std::move(handler)), token_(make_token()) {
  if (!context_.config.windows.empty()) window_config_ = context_.config.windows.front();
}

Host::~Host() {
  for (GWeakRef& ref : connected_) {
    if (gpointer object = g_weak_ref_get(&ref)) {
      g_signal_handlers_disconnect_by_data(object, this);
      g_object_unref(object);
    }
    g_weak_ref_clear(&ref);
  }
  g_clear_object(&jsc_);
}

void Host::connect(gpointer instance, const char* signal, GCallback handler) {
  g_signal_connect(instance, signal, handler, this);
  g_weak_ref_init(&connected_.emplace_back(), instance);
}

void Host::attach(GtkWindow* window, WebKitWebView* view) {
  window_ = window;
  view_ = view;
}

void Host::detach() {
  window_ = nullptr;
  view_ = nullptr;
  reset_events();
}

std::uint32_t Host::listen(std::string event, std::uint64_t handler) {
  const std::uint32_t id = events_.listen(std::move(event), handler);
  if (inbox_) inbox_->set_listened(events_.listened_events());
  return id;
}

bool Host::unlisten(std::string_view event, std::uint32_t id) {
  const bool removed = events_.unlisten(event, id);
  if (inbox_) inbox_->set_listened(events_.listened_events());
  return removed;
}

void Host::reset_events() {
  events_.reset();
  if (!inbox_) return;
  inbox_->set_listened({});
  inbox_->take();  // held for the old document
  inbox_->set_page_waiting(false);
}

namespace {
bool queue_event(EventHub& events, std::string_view event, std::string_view payload_json) {
  // The page parses the whole batch at once; one bad payload would spoil every event in it.
  if (events.queue(event, payload_json)) return true;
  g_warning("event %.*s dropped: its payload is not JSON the page can read", static_cast<int>(event.size()),
            event.data());
  return false;
}
}  // namespace

void Host::queue_held_events() {
  if (!inbox_) return;
  std::vector<EventInbox::Event> held = inbox_->take();
  if (view_ == nullptr) return;
  for (const EventInbox::Event& event : held) queue_event(events_, event.name, event.payload_json);
}

void Host::note_page_waiting() {
  if (inbox_) inbox_->set_page_waiting(view_ != nullptr && events_.page_waiting());
}

void Host::take_inbox() {
  queue_held_events();
  events_.flush();
  note_page_waiting();
}

void Host::wait_for_events(EventHub::Deliver deliver) {
  queue_held_events();
  events_.wait(std::move(deliver));
  note_page_waiting();
}

void Host::emit(std::string_view event, std::string_view payload_json) {
  if (view_ == nullptr) return;
  queue_held_events();  // what workers sent before goes first
  queue_event(events_, event, payload_json);
  events_.flush();
  note_page_waiting();
}

void Host::adopt_script_context(JSCContext* context) {
  if (context == nullptr || context == jsc_) return;
  g_object_ref(context);
  g_clear_object(&jsc_);
  jsc_ = context;
}

void Host::answer_text(const ReplyRef& reply, const std::string& text) {
  // Made on first use: a JavaScript context created before the web context would start the
  // remote inspector before WebKit configured it, and automation would never start.
  if (jsc_ == nullptr) jsc_ = jsc_context_new();
  // A string crosses into the page unchanged; the bridge script parses it there. A converted
  // object would lose its key order on the way.
  JSCValue* value = jsc_value_new_string(jsc_, text.c_str());  // JSON text holds no raw NUL
  webkit_script_message_reply_return_value(reply.get(), value);
  g_object_unref(value);
}

void Host::answer(const ReplyRef& reply, bool ok, std::string_view json_text) {
  queue_held_events();  // events a worker sent before its answer
  // The answer is passed on as written (key order included).
  std::string events = events_.take_queued();
  if (events.empty()) {
    answer_text(reply, (ok ? "+" : "-") + std::string(json_text));
    return;
  }
  // Events a command sent before it answered reach the page first: the answer carries those the
  // page has not taken yet, [batch, ok, value], and the bridge script runs them before settling.
  answer_text(reply, "~[" + events + "," + (ok ? "true" : "false") + "," + std::string(json_text) + "]");
}

Builder& Builder::service(Service service) {
  services_.push_back(std::move(service));
  return *this;
}

Builder& Builder::command_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::automation(AutomationOptions options) {
  automation_ = options;
  return *this;
}

Builder& Builder::web_view(WebViewOptions options) {
  web_view_ = options;
  return *this;
}

Builder& Builder::single_instance(std::string folder, std::function<std::string(long holder)> unanswered,
                                  std::function<void(const std::string&, const AppHandlePtr&)> on_message) {
  single_instance_folder_ = std::move(folder);
  unanswered_ = std::move(unanswered);
  on_message_ = std::move(on_message);
  return *this;
}

namespace {

// Tells the user why this start ends, in a message box when there is a display.
void show_refusal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                          text.c_str());
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

// Asked to quit (logout, shutdown, a terminal's Ctrl+C, kill): the window closes as when the
// user closes it, without asking, and the program ends normally.
gboolean on_quit_signal(gpointer /*data*/) {
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::expected<void, Builder::Failure> Builder::run(Context context) && {
  if (context.config.windows.size() != 1) return std::unexpected(Failure{"the application must configure exactly one window"});
  // Settled before the display is opened: a start that hands over needs no window of its own.
  SingleInstance instance;
  if (single_instance_folder_) {
    instance = SingleInstance::claim(*single_instance_folder_);
    if (instance.role() == SingleInstance::Role::handed_over) return {};
    if (instance.role() == SingleInstance::Role::alone) g_debug("running without handover: %s", instance.reason().c_str());
    if (instance.role() == SingleInstance::Role::unanswered) {
      const std::string text = unanswered_ ? unanswered_(instance.holder()) : instance.reason();
      show_refusal(text);
      return std::unexpected(Failure{text, 1});
    }
  }
  std::optional<StartWithoutGl> without_gl(std::in_place, web_view_);
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return std::unexpected(Failure{std::string("cannot open the display") +
                                   (display != nullptr ? std::string(" ") + display : "")});
  }

  std::vector<Service> services = core_services(automation_);
  std::set<std::string> names;
  for (const Service& service : services) names.insert(service.name);
  for (Service& service : services_) {
    if (!names.insert(service.name).second) {
      return std::unexpected(Failure{"service " + service.name + " is registered twice"});
    }
    services.push_back(std::move(service));
  }

  auto host = std::make_shared<Host>(std::move(context), std::move(services), std::move(handler_));
  // The inbox wakes the main thread through the mailbox, so a wake from any thread is safe.
  host->set_inbox(std::make_shared<EventInbox>([weak = std::weak_ptr<Host>(host)] {
    on_main_thread([weak] {
      if (auto alive = weak.lock()) alive->take_inbox();
    });
  }));
  host->set_handle(std::make_shared<AppHandleImpl>(host, host->inbox(), TaskRuntime::create()));
  for (const Service& service : host->services()) {
    if (service.setup) service.setup(*host);
  }
  if (auto created = create_window(*host, web_view_); !created) return std::unexpected(Failure{created.error()});
  without_gl.reset();  // the toolkit and the view have started: nothing else inherits the settings
  instance.serve([weak = std::weak_ptr<Host>(host), on_message = on_message_](const std::string& message) {
    if (auto alive = weak.lock()) {
      if (GtkWindow* window = alive->window()) gtk_window_present(window);
      if (!message.empty() && on_message) on_message(message, alive->handle());
    }
  });

  for (int signal : {SIGTERM, SIGHUP, SIGINT}) g_unix_signal_add(signal, on_quit_signal, nullptr);
  gtk_main();
  // The window is gone (the key is given up as `instance` goes). Tasks may still run on worker threads: they hold only weak references to
  // the host, and their answers find no one. What becomes of them is the application's choice.
  return {};
}

}  // namespace shell
