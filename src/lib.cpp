#include "lib.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "app_context.hpp"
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

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  leave(failure_status);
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
// The key names the folder the same way for every start: links in HOME resolved, and the base
// folder itself need not exist yet (it is made at the first read of the settings).
std::optional<std::string> single_launcher_key() {
  auto base = locate_base_dir();
  if (!base) return std::nullopt;  // no base folder, nothing to share: start as usual
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(*base, error);
  return (error ? base->lexically_normal() : resolved).string();
}

}  // namespace

void run() {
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
      .automation(automation);
  if (auto key = single_launcher_key()) builder.single_instance(std::move(*key));
  shell::Context context = build_context_on_own_thread();
  auto ended = std::move(builder).run(std::move(context));
  if (!ended) fail("error while running the application: " + ended.error());
  // The window has closed, or the launcher already running raised its own: this one is done,
  // even while a download still runs.
  leave(0);
}

}  // namespace vorn
