// Placeholder until instance validation and launch land.
#include <cstdio>

#include "instance_manager/instance_manager.hpp"

namespace vorn {
bool is_instance(const std::string&) { return false; }
void open_instance(const Instance&) { std::fputs("Failed opening game: launching is not available in this build yet\n", stderr); }
Result<void> open_path(const std::string&) { return std::unexpected(Error::io_message("opening paths is not available in this build yet")); }
}  // namespace vorn
