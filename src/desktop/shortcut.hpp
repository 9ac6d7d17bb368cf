#pragma once

// Desktop shortcuts for instances: a desktop entry in the user's applications folder
// ($XDG_DATA_HOME/applications, by default ~/.local/share/applications) that starts the instance
// through `<program> --launch <instance path>`. Its file name comes from the instance's path, so
// that it stays the same when the instance is renamed.

#include <filesystem>
#include <string>
#include <string_view>

#include "error.hpp"
#include "records/instance.hpp"

namespace vorn::desktop {

// One argument of an Exec line, quoted as the desktop entry rules ask: in double quotes when it
// holds a reserved character, with '"', '`', '$' and '\' escaped inside them, and '%' doubled.
std::string exec_argument(std::string_view argument);
// A value of a desktop entry key, with '\', line ends, tabs and a leading space escaped.
std::string entry_value(std::string_view text);

// "vorn-launcher-<letters of the folder's name>-<digest of the path>.desktop": letters, digits
// and '-' only, stable for a path.
std::string shortcut_file_name(std::string_view instance_path);

// The user's applications folder.
Result<std::filesystem::path> applications_folder();

// The whole entry for the instance, started by `program`.
std::string shortcut_entry(const Instance& instance, const std::string& program);

// Writes (or rewrites) the instance's shortcut, atomically, making the folder when missing.
Result<void> create_shortcut(const Instance& instance, const std::string& program);
// Removes it; none there is no error.
Result<void> remove_shortcut(std::string_view instance_path);
// Whether the instance has one.
bool has_shortcut(std::string_view instance_path);
// The instance was renamed: an existing shortcut takes the new name. None there stays none.
Result<void> rename_shortcut(const Instance& instance, const std::string& program);

// The running program's own absolute path, for Exec.
std::string own_program();

}  // namespace vorn::desktop
