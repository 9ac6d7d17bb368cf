#pragma once

// The shell's public face: a builder that takes desktop services and a command handler,
// then opens the configured window and runs the event loop.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command.hpp"
#include "shell/context.hpp"

namespace shell {

class Host;  // the running application as services see it (shell/host.hpp)

// A desktop service serves the shell commands "plugin:<name>|<command>".
struct Service {
  std::string name;
  // Runs in every page of the application, after the bridge and before the page's own script.
  std::string page_script;
  // Handles `command` of this service; returns false when the service has no such command.
  std::function<bool(Host& host, std::string_view command, const Call& call, ReplyPtr reply)> handle;
  // Start-up work, run once before the window opens.
  std::function<void(Host& host)> setup;
};

// Answers for runs that have no one to click (automated tests). The application decides them;
// the shell reads nothing from the environment for them. Unset fields leave the real dialogs.
struct DialogScript {
  std::optional<bool> confirm;             // message/ask/confirm answer at once (true/false), no box
  std::optional<std::string> pick_folder;  // "open" with `directory` answers this path ("" answers null)
  std::optional<std::string> pick_file;    // file "open" and "save" answer this path ("" answers null)
  std::string log_path;                    // when set, each dialog call is appended here as a JSON line
};

// Native message boxes and file pickers; replaces the page's window.alert and window.confirm.
Service dialog_service(DialogScript script = {});
// Opens addresses and folders with the desktop's default application; sends outward link clicks there.
Service opener_service();

// Choices for automated runs, made by the application like DialogScript.
struct AutomationOptions {
  // "plugin:event|emit" sends its event from a task worker thread, the way long commands do.
  bool emit_from_worker = false;
};

// How the one web view draws its page.
struct WebViewOptions {
  // Composite through the GPU (WebKit's own choice). Off, the page is drawn on the CPU: one small
  // page looks the same, the web process holds no GL context (50 to 70 MiB less where GL is
  // software), and a launcher left open beside a game takes nothing from the game's GPU.
  bool hardware_acceleration = false;
};

class Builder {
 public:
  // No services, no command handler, no menu, no start-up hook.
  static Builder default_builder() { return {}; }

  Builder& service(Service service);
  // Receives every page call whose name is not a shell command.
  Builder& command_handler(CommandHandler handler);
  Builder& automation(AutomationOptions options);
  Builder& web_view(WebViewOptions options);
  // One running copy per meeting `folder` (for example one inside a per-user data folder): a
  // later start with the same folder raises the running copy's window, and its run returns
  // success without opening one. Where the handover cannot be set up, the application runs as if
  // no folder were given. Where a copy holds the folder but does not answer, the run shows
  // `unanswered(holder's process id)` on standard error and in a message box, and fails with it.
  // A later start's message (see SingleInstance) goes to `on_message` after the raise.
  Builder& single_instance(std::string folder, std::function<std::string(long holder)> unanswered,
                           std::function<void(const std::string& message, const AppHandlePtr& app)> on_message = {});

  // Builds the application from the context and runs the event loop until the window has closed.
  // Tasks may still be running on worker threads when it returns. The error describes why the
  // application could not be built or started.
  struct Failure {
    std::string message;
    int exit_status = 101;
  };
  [[nodiscard]] std::expected<void, Failure> run(Context context) &&;

 private:
  std::vector<Service> services_;
  CommandHandler handler_;
  AutomationOptions automation_;
  WebViewOptions web_view_;
  std::optional<std::string> single_instance_folder_;
  std::function<std::string(long)> unanswered_;
  std::function<void(const std::string&, const AppHandlePtr&)> on_message_;
};

}  // namespace shell
