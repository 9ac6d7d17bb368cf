// Placeholder until deletion lands.
#include "instance_manager/instance_manager.hpp"

namespace vorn {
Result<void> delete_instance(const Instance&) { return std::unexpected(Error::io_message("deleting instances is not available in this build yet")); }
}  // namespace vorn
