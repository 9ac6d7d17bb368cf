#pragma once

// `vorn-launcher --launch NAME|PATH`: starts an instance's game without opening a window. When a
// launcher already runs on the same base folder, the start is handed to it (its window shows the
// game and records it as last played); otherwise this process starts it under a watcher, records
// it, and ends while the game goes on.

#include <functional>
#include <optional>
#include <string>

#include "shell/command.hpp"

namespace vorn {

// Gives the process's exit status: 0 once the game runs (here or in the running launcher), 1
// with a message on standard error when the target is not an instance, the start failed, or a
// launcher holds the base folder without answering (`unanswered` words that).
int launch_without_window(const std::string& target, const std::optional<std::string>& meeting_folder,
                          const std::function<std::string(long holder)>& unanswered);

// The running launcher's side: a later `--launch` handed over `message`.
void on_handed_launch(const std::string& message, const shell::AppHandlePtr& app);

}  // namespace vorn
