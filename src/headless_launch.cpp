/*
 * Starts an instance's game from the command line. It finds the target in the settings, then tries
 * a single-instance claim on the meeting folder; the start is handed over when the claim says so.
 * Otherwise the game is launched here through the game supervisor and recorded as last played.
 * on_handed_launch is the receiving side: it reads the JSON message launch_without_window sends,
 * and either asks the page to start a listed instance or opens an unlisted one directly.
 */
#include "headless_launch.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "command_line/command_line.hpp"
#include "games/supervisor.hpp"
#include "instance_manager/instance_manager.hpp"
#include "launch_options/options.hpp"
#include "launch_options/start_request.hpp"
#include "settings/settings.hpp"
#include "shell/single_instance.hpp"

namespace vorn {
namespace {

// Prints the message as one line on standard error and gives exit status 1.
int failed(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  return 1;
}

}  // namespace

int launch_without_window(const std::string& target, const std::optional<std::string>& meeting_folder,
                          const std::function<std::string(long holder)>& unanswered) {
  auto settings = get_settings();
  if (!settings) return failed("Cannot read the settings: " + settings.error().message());
  auto found = command_line::find_target(*settings, target);
  if (!found) return failed(found.error().message());

  // A launcher that is open does the start itself: it alone writes the settings while it runs.
  shell::SingleInstance claim;
  if (meeting_folder) {
    // The message names the instance by path, which on_handed_launch looks up again on the
    // receiving side.
    const std::string message = nlohmann::json{{"launch", found->instance.path}}.dump();
    claim = shell::SingleInstance::claim(*meeting_folder, std::chrono::seconds(15), message);
    // Another process took over the start, so this one ends with status 0.
    if (claim.role() == shell::SingleInstance::Role::handed_over) return 0;
    if (claim.role() == shell::SingleInstance::Role::unanswered) return failed(unanswered(claim.holder()));
  }

  auto request = launch_options::start_request(found->instance);
  if (!request) return failed("Failed opening game: " + request.error().message());
  auto base = get_base_dir();
  // No window listens here, so supervisor events are dropped.
  const games::Emit quiet = [](std::string_view, std::string) {};
  // If the base folder cannot be found, an empty path is passed.
  auto started = games::supervisor().launch(base ? *base : std::filesystem::path(), found->instance.name,
                                            found->instance.path, *request, quiet);
  if (!started) return failed("Failed opening game: " + started.error().message());

  // As the window does after a launch; read again, as it may have changed meanwhile.
  if (found->listed) {
    auto current = get_settings();
    if (current) {
      current->last_played = found->instance.name;
      // A failed save is only reported; the exit status stays 0 because the game is already
      // running.
      if (auto saved = save_settings(std::move(*current)); !saved) {
        std::fprintf(stderr, "The game runs, but it could not be recorded as last played: %s\n",
                     saved.error().message().c_str());
      }
    }
  }
  return 0;
}

void on_handed_launch(const std::string& message, const shell::AppHandlePtr& app) {
  // Parsing without exceptions: malformed text gives a discarded value, which fails is_object and
  // is ignored.
  const auto value = nlohmann::json::parse(message, nullptr, false);
  if (!value.is_object() || !value.contains("launch") || !value["launch"].is_string()) return;
  const std::string path = value["launch"].get<std::string>();
  auto settings = get_settings();
  if (!settings) return;
  auto found = command_line::find_target(*settings, path);
  if (!found) return;
  if (found->listed) {
    // The page starts it as a click on its card would, and records it as last played.
    app->emit("launch_requested", nlohmann::json{{"instance", found->instance.name}, {"path", found->instance.path}}
                                      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return;
  }
  // An unlisted instance is opened directly, and its events are forwarded through a copy of the
  // app handle.
  open_instance(found->instance, [app](std::string_view event, std::string payload) {
    app->emit(event, std::move(payload));
  });
}

}  // namespace vorn
