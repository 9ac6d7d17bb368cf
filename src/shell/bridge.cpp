// The page-to-core bridge: the injected __BRIDGE_INTERNALS__ object and the native end of its messages.
//
// Calls travel as WebKit script messages with reply, as strings. Answers go back as JSON text through
// that reply and are parsed by the bridge script; events go back in batches as answers to a "next
// events" request the page keeps open. No script text is ever built from an answer or an event.

#include <nlohmann/json.hpp>

#include "shell/args.hpp"
#include "host.hpp"

namespace shell {
namespace {

// The name under which the page reaches the native side. It is spliced into the bridge script and
// into the signal detail, so both use this one constant.
constexpr const char* message_handler = "shell_bridge";

// Runs before any script of the page. Everything it needs is captured in its closure first, so
// the page cannot swap out what the bridge relies on.
constexpr const char* bridge_script = R"js(
  const token = "@TOKEN@";
  const port = window.webkit.messageHandlers.@HANDLER@;
  const post = port.postMessage.bind(port);
  const { stringify, parse } = JSON;
  const { getPrototypeOf, prototype: objectPrototype } = Object;
  const { isArray } = Array;
  const objectToString = Object.prototype.toString;
  const callbacks = new Map();
  let nextCallbackId = 1;

  function registerCallback(callback, once) {
    const id = nextCallbackId++;
    callbacks.set(id, { callback, once: Boolean(once) });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  // Options are the caller's settings for a call; no command of this shell reads them, so they
  // stay in the page. They must still be plain data: a function, a symbol, a DOM node or the
  // window there is a caller's mistake, refused at once instead of being quietly ignored.
  function checkSendable(value) {
    stringify(value, function (key, item) {
      const kind = typeof item;
      if (kind === "function" || kind === "symbol" || kind === "bigint") {
        throw new TypeError(`a ${kind} cannot be sent`);
      }
      if (item !== null && kind === "object" && !isArray(item)) {
        const prototype = getPrototypeOf(item);
        if (prototype !== objectPrototype && prototype !== null) {
          throw new TypeError(`${objectToString.call(item)} cannot be sent`);
        }
      }
      return item;
    });
  }

  // A message is one string: a JSON header line [token, kind, command], then the arguments'
  // JSON text. Answers come back as one string, "+" or "-" and the JSON text of the value, and
  // are parsed here: their keys keep the order the core wrote them in.
  function invoke(cmd, args = {}, options) {
    // Command names are ASCII; one holding a lone surrogate could not even travel as UTF-8.
    if (typeof cmd === "string" && !cmd.isWellFormed()) {
      return Promise.reject(`Command ${cmd.toWellFormed()} not found`);
    }
    let message;
    try {
      // A value the message channel cannot carry (nested too deeply, cyclic, a BigInt) is
      // answered here instead of being dropped on the way.
      message = stringify([token, "invoke", cmd]) + "\n" + stringify(args);
    } catch (error) {
      return Promise.reject(`invalid args for command \`${cmd}\`: ${error.message}`);
    }
    if (options !== undefined) {
      try {
        checkSendable(options);
      } catch (error) {
        return Promise.reject(`invalid options for command \`${cmd}\`: ${error.message}`);
      }
    }
    return post(message).then((answer) => {
      if (typeof answer !== "string" || answer.length === 0) throw answer;
      if (answer[0] === "~") {
        // Events sent before the answer that the page had not taken yet travel with it and
        // run first.
        const [batch, ok, value] = parse(answer.substring(1));
        deliver(batch);
        if (ok) return value;
        throw value;
      }
      const value = parse(answer.substring(1));
      if (answer[0] === "+") return value;
      throw value;
    });
  }

  // Runs the callbacks of one batch of events; one that throws does not stop the others.
  function deliver(batch) {
    if (!isArray(batch)) {
      console.error("a batch of events that is not a list was dropped");
      return;
    }
    for (const item of batch) {
      try {
        const { handler, message } = item;
        const entry = callbacks.get(handler);
        if (!entry) continue;
        if (entry.once) callbacks.delete(handler);
        entry.callback(message);
      } catch (error) {
        console.error(error);
      }
    }
  }

  const nextEvents = stringify([token, "events"]);

  // After a batch the page lets the window draw before it asks for the next one: during a fast
  // download batches follow each other without pause, and the page would otherwise hardly get to
  // paint. A hidden page draws nothing (and its timers are slowed down), so it asks at once.
  const nextTurn = () => new Promise((resolve) => {
    if (document.visibilityState === "hidden") {
      resolve();
      return;
    }
    requestAnimationFrame(resolve);
    setTimeout(resolve, 50);
  });
  const pause = () => new Promise((resolve) => setTimeout(resolve, 100));

  async function receiveEvents() {
    for (let first = true; ; first = false) {
      let answer;
      try {
        if (!first) await nextTurn();
        answer = await post(nextEvents);
      } catch (error) {
        return;  // the shell stopped serving this page
      }
      let batch;
      try {
        batch = parse(answer);
      } catch (error) {
        // One unreadable batch (or a request the shell let go unanswered) costs its own
        // events, not every later one.
        console.error("a batch of events could not be read:", error);
        await pause();
        continue;
      }
      deliver(batch);
    }
  }

  Object.defineProperty(window, "__BRIDGE_INTERNALS__", {
    value: Object.freeze({ invoke, registerCallback, unregisterCallback }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
  receiveEvents();
)js";

// Replaces every occurrence. The search resumes after the inserted text, so a replacement that
// itself contains the pattern is not scanned again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Answers one call exactly once. The WebKit reply is only touched on the main thread.
class ScriptReply final : public Reply {
 public:
  // The host is held weakly so that a pending answer does not keep the host alive. The command
  // name is kept only for the fallback rejection text.
  ScriptReply(std::weak_ptr<Host> host, ReplyRef reply, std::string command)
      : host_(std::move(host)), reply_(std::move(reply)), command_(std::move(command)) {}
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;
  // A reply dropped without an answer, for instance by a handler that returned without calling
  // resolve or reject, still rejects, so the page's promise always settles.
  ~ScriptReply() override {
    if (!answered_.exchange(true)) send(false, json_string("Command " + command_ + " ended without an answer"));
  }

  // The atomic exchange lets the first of resolve, reject or destruction win, even across threads;
  // later calls do nothing.
  void resolve(Value value) override {
    if (!answered_.exchange(true)) send(true, dump_json(value));
  }
  void reject(std::string message) override {
    if (!answered_.exchange(true)) send(false, json_string(message));
  }

 private:
  void send(bool ok, std::string json_text) {
    // host_ and reply_ are moved into the task. This works only because answered_ lets send run at
    // most once per object.
    on_main_thread([host = std::move(host_), reply = std::move(reply_), ok, text = std::move(json_text)] {
      // If the host is gone by the time the task runs on the main thread, the answer is dropped.
      if (auto alive = host.lock()) alive->answer(reply, ok, text);
    });
  }

  std::weak_ptr<Host> host_;
  ReplyRef reply_;
  std::string command_;
  std::atomic<bool> answered_{false};
};

void refuse(WebKitScriptMessageReply* reply) {
  webkit_script_message_reply_return_error_message(reply, "this page may not call the application");
}

// Every path returns TRUE, which tells WebKit that the reply is handled here, either answered at
// once or kept for later through adopt_reply.
gboolean on_message(WebKitUserContentManager* /*manager*/, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  Host& host = *static_cast<Host*>(data);
  // Only the application's own pages may call; the view may have been sent to an outside page.
  if (host.view() == nullptr || !is_app_uri(webkit_web_view_get_uri(host.view())) || !jsc_value_is_string(message)) {
    refuse(reply);
    return TRUE;
  }
  // Answers made in a JavaScript context of our own crashed the process inside JavaScriptCore
  // after a few thousand calls; made in the context WebKit hands the messages in, they do not.
  host.adopt_script_context(jsc_value_get_context(message));
  g_autofree char* raw = jsc_value_to_string(message);
  std::string_view text = raw != nullptr ? raw : "";
  std::size_t line_end = text.find('\n');
  // The header is the text up to the first newline, or the whole message when there is none.
  // Parsing does not throw: a bad header becomes a discarded value, which fails the array check
  // below.
  nlohmann::json header = nlohmann::json::parse(text.substr(0, line_end), nullptr, false);
  // The first element must equal the host's token, which page_scripts writes into the bridge
  // script.
  if (!header.is_array() || header.empty() || header[0] != host.token()) {
    refuse(reply);
    return TRUE;
  }
  // An events request is [token, "events"] with no body. Its reply is held until wait_for_events
  // hands over a batch, which is answered as raw JSON text and parsed by receiveEvents.
  if (header.size() == 2 && header[1] == "events") {
    host.wait_for_events([host = host.weak_from_this(), ref = adopt_reply(reply)](std::string batch) {
      if (auto alive = host.lock()) alive->answer_text(ref, batch);
    });
    return TRUE;
  }
  // A call needs the three-element header and a newline after it, because the arguments follow on
  // the next line. A header of [token, "invoke", name] with no body is malformed.
  if (header.size() != 3 || header[1] != "invoke" || !header[2].is_string() || line_end == std::string_view::npos) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return TRUE;
  }
  Call call{header[2].get<std::string>(), nlohmann::json::object()};
  // From here on the reply belongs to the ScriptReply, so every later path answers through it
  // rather than through WebKit directly.
  auto answer = std::make_shared<ScriptReply>(host.weak_from_this(), adopt_reply(reply), call.command);
  call.args = nlohmann::json::parse(text.substr(line_end + 1), nullptr, false);
  if (call.args.is_discarded()) {
    // The page's JSON.stringify escapes a lone surrogate, which no UTF-8 string can hold.
    answer->reject("invalid args for command `" + call.command +
                   "`: a string holds a lone surrogate, which is not valid Unicode");
    return TRUE;
  }
  route(host, std::move(call), std::move(answer));
  return TRUE;
}

}  // namespace

// Wraps the bridge and each service's page script in one function. That function returns at once
// unless the page's scheme and host are the application's. Each service script runs inside its own
// try, so one failing script leaves the others and the bridge running.
std::string page_scripts(const Host& host) {
  std::string bridge = bridge_script;
  // The token lands inside a double-quoted JavaScript literal, so its characters must be ones that
  // need no escaping there.
  replace_all(bridge, "@TOKEN@", host.token());
  replace_all(bridge, "@HANDLER@", message_handler);
  // The allow list of the user script already limits it to our origin; this check keeps it so
  // even if a navigation slips past the list.
  std::string script = "(() => {\n  if (location.protocol !== \"" + std::string(app_scheme) +
                       ":\" || location.host !== \"" + app_host + "\") return;\n";
  // The bridge runs in an inner closure of its own, so its constants, such as token and post, are
  // not visible to the service scripts.
  script += "(() => {" + bridge + "})();\n";
  for (const Service& service : host.services()) {
    if (service.page_script.empty()) continue;
    script += "try {\n" + service.page_script + "\n} catch (error) { console.error(error); }\n";
  }
  script += "})();\n";
  return script;
}

void connect_bridge(Host& host, WebKitUserContentManager* manager) {
  // A world name of nullptr registers the handler in the default script world, which is the world
  // the page's own scripts run in.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, message_handler, nullptr);
  // The detailed signal name limits the connection to messages sent to this one handler.
  std::string signal = std::string("script-message-with-reply-received::") + message_handler;
  host.connect(manager, signal.c_str(), G_CALLBACK(on_message));

  std::string source = page_scripts(host);
  // The pattern is app_root followed by '*', so together with INJECT_TOP_FRAME the script reaches
  // only top-level documents under the application's root.
  std::string allowed = std::string(app_root) + "*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  // Injection at document start lets the bridge capture JSON, Object and the message port before
  // any page script can replace them.
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // The content manager holds its own reference to the script, so this one is released.
  webkit_user_script_unref(script);
}

// Dispatches a call. Names beginning "plugin:" are checked against the ACL for this window's label
// and then go to the service named before '|'. Every other name goes to the host's handler. A call
// that no one claims is rejected as not found.
void route(Host& host, Call call, ReplyPtr reply) {
  const std::string& name = call.command;
  try {
    if (name.starts_with("plugin:")) {
      if (!host.context().acl.allows(host.window_config().label, name)) {
        reply->reject("Command " + name + " not allowed by ACL");
        return;
      }
      // 7 is the length of "plugin:". For "plugin:fs|read" the service is "fs" and the command is
      // "read". A name without '|' falls through to the not-found rejection.
      std::string_view rest = std::string_view(name).substr(7);
      std::size_t bar = rest.find('|');
      if (bar != std::string_view::npos) {
        std::string_view service_name = rest.substr(0, bar);
        std::string_view command = rest.substr(bar + 1);
        for (const Service& service : host.services()) {
          // A service that returns false declines the command, and the loop goes on to any later
          // service with the same name.
          if (service.name == service_name && service.handle && service.handle(host, command, call, reply)) return;
        }
      }
    } else if (host.handler() && host.handler()(call, reply, host.handle())) {
      return;
    }
    // Also reached when a service or the handler declined. If that handler had already answered,
    // ScriptReply ignores this rejection.
    reply->reject("Command " + name + " not found");
  } catch (const std::exception& e) {
    // A handler that throws still answers its call once; later answers are ignored.
    reply->reject(e.what());
  }
}

}  // namespace shell
