// bridge-echo: the least a WebKitGTK program can do per page-to-native round trip.
//
// One window, one web view, one script-message-with-reply handler that answers every string
// message at once with a short string. The page it loads measures sequential and concurrent round
// trips with the same code the benchmark runs in the launcher (ROUND_TRIPS in bench/app/probes.py,
// passed in as the first argument), then posts its result, which is printed as one JSON line on
// standard output before the program quits.
//
// usage: bridge-echo '<script body that ends by calling done(result)>'

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  g_autofree char* text = jsc_value_to_string(message);
  if (g_str_has_prefix(text, "result:")) {
    std::printf("%s\n", text + 7);
    std::fflush(stdout);
    gtk_main_quit();
    return TRUE;
  }
  // The launcher answers plugin:app|name with a string of this size.
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), "+\"vorn-launcher\"");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bridge-echo '<measuring script>'\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "echo", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::echo", G_CALLBACK(on_message), nullptr);

  // The measuring script sees the same `invoke` shape as in the launcher: a string goes out, a
  // string comes back and is parsed.
  std::string page = R"(<!doctype html><meta charset="utf-8"><body><script>
const port = window.webkit.messageHandlers.echo;
const post = port.postMessage.bind(port);
const invoke = (cmd, args = {}) =>
  post(JSON.stringify(["token", "invoke", cmd]) + "\n" + JSON.stringify(args)).then((a) => JSON.parse(a.substring(1)));
const done = (result) => post("result:" + JSON.stringify(result));
(async () => {)";
  page += argv[1];
  page += "\n})().catch((error) => done({ error: String(error) }));\n</script>";

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "about:blank");
  gtk_main();
  return 0;
}
