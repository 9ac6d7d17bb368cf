#pragma once

#include "shell/command.hpp"

namespace vorn {

// Routes a page call of one of the launcher's commands (the eight, the four about running games, the one that
// retries a failed download, the one that asks whether it can, the one that cancels one, and the two that
// read and store an instance's launch options). Returns false
// for any other name, which the shell answers with "Command <name> not found".
bool dispatch_command(const shell::Call& call, shell::ReplyPtr reply, shell::AppHandlePtr app);

}  // namespace vorn
