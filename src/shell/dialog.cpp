// Native message boxes and file pickers. None of them blocks the event loop: each answers its
// call when the user closes it, or at once with what the application's DialogScript says.

#include <cstdio>
#include <optional>

#include "shell/args.hpp"
#include "host.hpp"

namespace shell {
namespace {

// Installed as the service's page script. It routes alert and confirm through the bridge, because
// the native boxes are asynchronous and cannot block the page.
constexpr const char* script = R"js(
  const bridge = window.__BRIDGE_INTERNALS__;
  const text = (value) => (value === undefined ? "" : String(value));
  // alert returns at once; the box stays until the user closes it.
  window.alert = (message) => {
    bridge.invoke("plugin:dialog|message", { message: text(message) }).catch((error) => console.error(error));
  };
  // confirm cannot block, so it gives a promise of the answer.
  window.confirm = (message) => bridge.invoke("plugin:dialog|confirm", { message: text(message) });
)js";

// Opens, appends and closes the file on each call ("a" appends; glibc's "e" sets close-on-exec).
// If the file cannot be opened, logging is skipped and the command goes on.
void log_call(const DialogScript& script, const Call& call) {
  if (script.log_path.empty()) return;
  if (FILE* file = std::fopen(script.log_path.c_str(), "ae")) {
    std::string line = dump_json({{"command", call.command}, {"args", call.args}}) + "\n";
    std::fputs(line.c_str(), file);
    std::fclose(file);
  }
}

// An empty path means no choice and becomes null.
Value path_answer(const std::string& path) { return path.empty() ? Value(nullptr) : Value(path); }

// Reads a string field of an object argument; absent or null gives "".
std::string text_of(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a real JSON true counts; "true" as a string or 1 gives false.
bool flag_of(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Any kind other than "warning" or "error", including none, shows an info box.
GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// Lives on the heap from show_box until the signal connection's destroy-notify deletes it.
struct BoxAnswer {
  ReplyPtr reply;
  bool boolean;  // answers true/false rather than null
};

void show_box(Host& host, const Call& call, ReplyPtr reply, GtkButtonsType buttons, bool boolean, const char* yes_key,
              const char* no_key) {
  const nlohmann::json& args = call.args;
  GtkWidget* box =
      gtk_message_dialog_new(host.window(), GTK_DIALOG_DESTROY_WITH_PARENT, message_type(text_of(args, "kind")),
                             buttons, "%s", text_of(args, "message").c_str());
  std::string title = text_of(args, "title");
  // An empty or missing title falls back to the application's product name.
  gtk_window_set_title(GTK_WINDOW(box), title.empty() ? host.context().config.product_name.c_str() : title.c_str());
  gtk_window_set_modal(GTK_WINDOW(box), TRUE);
  // Custom labels replace the stock ones when given.
  std::string yes = yes_key != nullptr ? text_of(args, yes_key) : std::string();
  std::string no = no_key != nullptr ? text_of(args, no_key) : std::string();
  if (!yes.empty() || !no.empty()) {
    // A "message" box has only a Close button, so its custom okLabel goes there. Confirm boxes use
    // OK/Cancel and ask boxes Yes/No, which is why each lookup falls back to the other response.
    GtkWidget* ok_button =
        gtk_dialog_get_widget_for_response(GTK_DIALOG(box), boolean ? GTK_RESPONSE_OK : GTK_RESPONSE_CLOSE);
    if (ok_button == nullptr) ok_button = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_YES);
    GtkWidget* no_button = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
    if (no_button == nullptr) no_button = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_NO);
    if (ok_button != nullptr && !yes.empty()) gtk_button_set_label(GTK_BUTTON(ok_button), yes.c_str());
    if (no_button != nullptr && !no.empty()) gtk_button_set_label(GTK_BUTTON(no_button), no.c_str());
  }
  auto* answer = new BoxAnswer{std::move(reply), boolean};
  g_signal_connect_data(
      box, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
        auto* answer = static_cast<BoxAnswer*>(data);
        // Only OK or Yes count as yes. Cancel, No, Close, or closing the box any other way (for
        // example with Escape) gives false, or null for a plain message.
        bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
        answer->reply->resolve(answer->boolean ? Value(yes) : Value(nullptr));
        // Destroying the dialog disconnects this handler, and that runs the destroy-notify, which
        // deletes `answer`. Nothing may use `answer` after this line.
        gtk_widget_destroy(GTK_WIDGET(dialog));
      }),
      answer, [](gpointer data, GClosure*) { delete static_cast<BoxAnswer*>(data); }, GConnectFlags{});
  gtk_widget_show(box);
}

// The "message" argument is required even when a scripted answer would be given, so a malformed
// call is rejected in automated runs too.
bool box_command(Host& host, const DialogScript& script, std::string_view command, const Call& call,
                 const ReplyPtr& reply) {
  auto message = argument<std::string>(call, "message");
  if (!message) {
    reply->reject(message.error().message());
    return true;
  }
  // "ask" and "confirm" answer a boolean, "message" answers null. A scripted `confirm` of false
  // therefore still gives null for "message".
  bool boolean = command != "message";
  if (script.confirm) {
    reply->resolve(boolean ? Value(*script.confirm) : Value(nullptr));
    return true;
  }
  if (host.window() == nullptr) {
    reply->reject("the window has gone");
    return true;
  }
  if (command == "message") {
    show_box(host, call, reply, GTK_BUTTONS_CLOSE, false, "okLabel", nullptr);
  } else if (command == "confirm") {
    show_box(host, call, reply, GTK_BUTTONS_OK_CANCEL, true, "okLabel", "cancelLabel");
  } else {
    // Reached only for "ask", because dialog_command sends only message, ask and confirm here.
    show_box(host, call, reply, GTK_BUTTONS_YES_NO, true, "yesLabel", "noLabel");
  }
  return true;
}

struct PickAnswer {
  ReplyPtr reply;
  bool multiple;
};

// Each array entry adds one filter, even without extensions. An entry
// {"name":"Images","extensions":["png"]} adds the pattern "*.png"; non-string extensions are
// skipped.
void add_filters(GtkFileChooser* chooser, const nlohmann::json& filters) {
  if (!filters.is_array()) return;
  for (const nlohmann::json& entry : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_of(entry, "name").c_str());
    if (entry.is_object() && entry.contains("extensions") && entry["extensions"].is_array()) {
      for (const nlohmann::json& extension : entry["extensions"]) {
        if (extension.is_string()) gtk_file_filter_add_pattern(filter, ("*." + extension.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void pick(Host& host, std::string_view command, const nlohmann::json& options, ReplyPtr reply) {
  bool save = command == "save";
  // "directory" and "multiple" are ignored for "save", which always picks one file.
  bool directory = !save && flag_of(options, "directory");
  bool multiple = !save && flag_of(options, "multiple");
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text_of(options, "title");
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), host.window(), action, nullptr, nullptr);
  auto* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(files, multiple ? TRUE : FALSE);
  // Creating folders is always on for "save" and otherwise only when "canCreateDirectories" asks
  // for it.
  gtk_file_chooser_set_create_folders(files, flag_of(options, "canCreateDirectories") || save ? TRUE : FALSE);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  add_filters(files, options.is_object() ? options.value("filters", nlohmann::json()) : nlohmann::json());
  std::string start = text_of(options, "defaultPath");
  if (!start.empty()) {
    // An existing directory opens the chooser there. For "save", "/home/a/report.txt" is split
    // into folder "/home/a" and proposed name "report.txt". For "open", the path is selected as a
    // file.
    if (g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(files, start.c_str());
    } else if (save) {
      g_autofree char* folder = g_path_get_dirname(start.c_str());
      g_autofree char* name = g_path_get_basename(start.c_str());
      gtk_file_chooser_set_current_folder(files, folder);
      gtk_file_chooser_set_current_name(files, name);
    } else {
      gtk_file_chooser_set_filename(files, start.c_str());
    }
  }
  auto* answer = new PickAnswer{std::move(reply), multiple};
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
        auto* answer = static_cast<PickAnswer*>(data);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        // Cancel or dismissal resolves null, whatever `multiple` is.
        if (response != GTK_RESPONSE_ACCEPT) {
          answer->reply->resolve(nullptr);
        } else if (answer->multiple) {
          nlohmann::json paths = nlohmann::json::array();
          GSList* names = gtk_file_chooser_get_filenames(chooser);
          for (GSList* item = names; item != nullptr; item = item->next)
            paths.push_back(static_cast<char*>(item->data));
          // Each name and the list itself belong to the caller; the JSON array holds copies, so
          // all are freed here.
          g_slist_free_full(names, g_free);
          answer->reply->resolve(paths);
        } else {
          g_autofree char* name = gtk_file_chooser_get_filename(chooser);
          answer->reply->resolve(name != nullptr ? Value(name) : Value(nullptr));
        }
        g_object_unref(dialog);  // the reference taken when it was shown
      }),
      answer, [](gpointer data, GClosure*) { delete static_cast<PickAnswer*>(data); }, GConnectFlags{});
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

bool picker_command(Host& host, const DialogScript& script, std::string_view command, const Call& call,
                    const ReplyPtr& reply) {
  // Missing or non-object "options" become an empty object, so the helpers below can read fields
  // without checks.
  nlohmann::json options =
      call.args.is_object() ? call.args.value("options", nlohmann::json::object()) : nlohmann::json();
  if (!options.is_object()) options = nlohmann::json::object();
  bool directory = command == "open" && flag_of(options, "directory");
  // A folder pick uses `pick_folder`; every other open, and every save, uses `pick_file`. An unset
  // optional falls through to the real chooser.
  if (const auto& scripted = directory ? script.pick_folder : script.pick_file) {
    bool multiple = command == "open" && flag_of(options, "multiple");
    // With `multiple`, a scripted path is wrapped in a one-element array, while an empty scripted
    // path gives null rather than an empty array.
    if (multiple && !scripted->empty()) {
      reply->resolve(nlohmann::json::array({*scripted}));
    } else {
      reply->resolve(path_answer(*scripted));
    }
    return true;
  }
  if (host.window() == nullptr) {
    reply->reject("the window has gone");
    return true;
  }
  pick(host, command, options, reply);
  return true;
}

// Each dialog call is logged before any scripted answer, so the log also records calls that no box
// was shown for.
bool dialog_command(Host& host, const DialogScript& script, std::string_view command, const Call& call,
                    const ReplyPtr& reply) {
  if (command == "message" || command == "ask" || command == "confirm") {
    log_call(script, call);
    return box_command(host, script, command, call, reply);
  }
  if (command == "open" || command == "save") {
    log_call(script, call);
    return picker_command(host, script, command, call, reply);
  }
  return false;
}

}  // namespace

// The script is moved into the handler, so every later call sees the same answers. The page script
// replaces alert and confirm in every page.
Service dialog_service(DialogScript dialogs) {
  Service service;
  service.name = "dialog";
  service.page_script = script;
  service.handle = [dialogs = std::move(dialogs)](Host& host, std::string_view command, const Call& call,
                                                  ReplyPtr reply) {
    return dialog_command(host, dialogs, command, call, reply);
  };
  return service;
}

}  // namespace shell
