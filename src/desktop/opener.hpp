#pragma once

#include <string>

#include "error.hpp"

namespace vorn::desktop {

// Shows `path` with the desktop's default application for it (a folder in the
// file manager, a file in its associated program). Returns once the desktop
// has either started that application or reported why it could not; the
// failure is an Io error carrying the desktop's own message.
Result<void> open_with_default_application(const std::string& path);

}  // namespace vorn::desktop
