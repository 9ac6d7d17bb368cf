#pragma once

// Test builds only: the end-to-end tests steer the dialogs and events of the real program
// through VORN_TEST_* variables. A release build (tests off) has none of this compiled in, so an
// inherited variable can never answer a prompt there.

#include "shell/app.hpp"

namespace vorn {

struct TestHooks {
  shell::DialogScript dialogs;
  shell::AutomationOptions automation;
};

//   VORN_TEST_CONFIRM=yes|no       message/ask/confirm answer at once (true/false), no box
//   VORN_TEST_PICK_FOLDER=<path>   folder "open" answers this path ("" answers null)
//   VORN_TEST_PICK_FILE=<path>     file "open" and "save" answer this path ("" answers null)
//   VORN_TEST_DIALOG_LOG=<file>    every dialog call is appended to the file as a JSON line
//   VORN_TEST_EMIT_FROM_WORKER=1   "plugin:event|emit" is sent from a task worker thread
TestHooks test_hooks_from_environment();

}  // namespace vorn
