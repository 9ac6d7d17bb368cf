// Placeholder until archive extraction lands.
#include "instance_manager/instance_manager.hpp"

namespace vorn {
Result<void> install_archive(const std::filesystem::path&, const std::string&) { return std::unexpected(Error::archive("unsupported Zip archive: extraction is not available in this build yet")); }
}  // namespace vorn
