/*
 * Builds the test-only dialog answers and automation switches from the VORN_TEST_* variables
 * listed with test_hooks_from_environment.
 */
#include "test_hooks.hpp"

#include <cstdlib>
#include <optional>
#include <string>

namespace vorn {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

TestHooks test_hooks_from_environment() {
  TestHooks hooks;
  // An unset variable leaves confirm at its default. Any set value other than "yes" answers false.
  if (auto confirm = variable("VORN_TEST_CONFIRM")) hooks.dialogs.confirm = *confirm == "yes";
  hooks.dialogs.pick_folder = variable("VORN_TEST_PICK_FOLDER");
  hooks.dialogs.pick_file = variable("VORN_TEST_PICK_FILE");
  hooks.dialogs.log_path = variable("VORN_TEST_DIALOG_LOG").value_or("");
  // An unset variable compares unequal to "1", so the switch is on only for exactly "1".
  hooks.automation.emit_from_worker = variable("VORN_TEST_EMIT_FROM_WORKER") == "1";
  return hooks;
}

}  // namespace vorn
