#pragma once

#include "shell/command.hpp"

namespace vorn {

// Routes a page call of one of the launcher's commands (the eight, and the two
// that retry a failed download). Returns false for any other
// name, which the shell answers with "Command <name> not found".
bool dispatch_command(const shell::Call& call, shell::ReplyPtr reply, shell::AppHandlePtr app);

}  // namespace vorn
