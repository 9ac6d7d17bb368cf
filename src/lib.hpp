#pragma once

namespace vorn {

// Assembles the application (desktop services, command dispatcher, compiled-in context) and runs
// its window until the user closes it. Never returns: the process exits with status 0 when the
// window closes, or with status 101 after a message on standard error when assembly fails.
// --launch, --help and --version do their work without a window (see command_line.hpp); every
// other argument is ignored.
[[noreturn]] void run(int argc, char** argv);

}  // namespace vorn
