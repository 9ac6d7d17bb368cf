#include "lib.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app_context.hpp"
#include "build_config.hpp"
#include "command_line/command_line.hpp"
#include "headless_launch.hpp"
#include "dispatcher.hpp"
#include "settings/settings.hpp"
#include "shell/app.hpp"
#include "shell/locale.hpp"
#ifdef VORN_WITH_TEST_HOOKS
#include "test_hooks.hpp"
#endif

namespace vorn {
namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;
constexpr int failure_status = 101;

// Library threads (the window system's) and task workers may still run; leave without tearing
// anything down under them.
[[noreturn]] void leave(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

[[noreturn]] void fail(const std::string& message, int status = failure_status) {
  std::fprintf(stderr, "%s\n", message.c_str());
  leave(status);
}

struct ContextJob {
  std::optional<std::expected<shell::Context, std::string>> result;
};

void* build_context_thread(void* data) {
  pthread_setname_np(pthread_self(), "gen-app-context");
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->result = build_app_context();
  } catch (const std::exception& e) {
    job->result = std::unexpected(std::string(e.what()));
  } catch (...) {
    job->result = std::unexpected(std::string("unknown failure"));
  }
  return nullptr;
}

// The context is built on a thread of its own with a generous stack, as deep data can need one.
shell::Context build_context_on_own_thread() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_t thread;
  bool started = pthread_attr_init(&attributes) == 0 &&
                 pthread_attr_setstacksize(&attributes, context_stack_size) == 0 &&
                 pthread_create(&thread, &attributes, build_context_thread, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) fail("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    fail("failed to create the generated application context: " +
         (job.result ? job.result->error() : std::string("the thread gave no result")));
  }
  return std::move(**job.result);
}

// One launcher per base folder: two copies would each rewrite the settings over the other's.
// They meet in a folder inside the base folder, whatever their environment (runtime folder, how
// HOME was reached). Where the base folder cannot be made (no HOME, or a read-only one), they
// meet as before in a private folder of the runtime folder, or of /tmp, named after the base
// folder's path.
std::optional<std::string> single_launcher_folder() {
  if (auto base = get_base_dir()) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(*base, error);
    return ((error ? base->lexically_normal() : resolved) / "launcher").string();
  }
  auto base = locate_base_dir();
  if (!base) return std::nullopt;
  const std::string key = base->lexically_normal().string();
  std::uint64_t digest = 0xcbf29ce484222325ULL;  // FNV-1a: a short, stable name for the path
  for (const unsigned char c : key) digest = (digest ^ c) * 0x100000001b3ULL;
  char name[64];
  std::snprintf(name, sizeof name, "io.vorn.launcher-%u-%016llx", static_cast<unsigned>(::geteuid()),
                static_cast<unsigned long long>(digest));
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string parent = runtime != nullptr && runtime[0] == '/' ? runtime : "/tmp";
  return parent + "/" + name;
}

// VORN_WEB_ACCELERATION=1 gives the page back GPU compositing, for a desktop where drawing on
// the CPU shows a fault.
shell::WebViewOptions web_view_options() {
  const char* asked = std::getenv("VORN_WEB_ACCELERATION");
  return {.hardware_acceleration = asked != nullptr && std::string_view(asked) == "1"};
}

std::string unanswered_text(long holder) {
  std::string text = "The launcher is already running";
  if (holder > 0) text += " (process " + std::to_string(holder) + ")";
  text += " but does not answer. End it and start the launcher again.";
  return text;
}

}  // namespace

void run(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const command_line::Request asked = command_line::read_arguments(arguments);
  switch (asked.action) {
    case command_line::Request::Action::help:
      std::fputs(command_line::usage(argc > 0 ? argv[0] : "vorn-launcher").c_str(), stdout);
      leave(0);
    case command_line::Request::Action::version:
      std::printf("vorn-launcher %s\n", build_config::version);
      leave(0);
    case command_line::Request::Action::launch:
      if (!asked.problem.empty()) fail(asked.problem, 1);
      leave(launch_without_window(asked.target, single_launcher_folder(), unanswered_text));
    case command_line::Request::Action::window:
      break;
  }
  shell::DialogScript dialogs;
  shell::AutomationOptions automation;
#ifdef VORN_WITH_TEST_HOOKS
  TestHooks hooks = test_hooks_from_environment();
  dialogs = std::move(hooks.dialogs);
  automation = hooks.automation;
#endif
  shell::Builder builder = shell::Builder::default_builder();
  builder.service(shell::dialog_service(std::move(dialogs)))
      .service(shell::opener_service())
      .service(shell::locale_service())
      .command_handler(dispatch_command)
      .automation(automation)
      .web_view(web_view_options());
  if (auto folder = single_launcher_folder()) {
    builder.single_instance(std::move(*folder), unanswered_text, on_handed_launch);
  }
  shell::Context context = build_context_on_own_thread();
  auto ended = std::move(builder).run(std::move(context));
  if (!ended && ended.error().exit_status == 1) leave(1);  // already told, in its own words
  if (!ended) fail("error while running the application: " + ended.error().message, ended.error().exit_status);
  // The window has closed, or the launcher already running raised its own: this one is done,
  // even while a download still runs.
  leave(0);
}

}  // namespace vorn
