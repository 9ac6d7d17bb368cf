// Placeholder until the download lands.
#include "instance_manager/instance_manager.hpp"

namespace vorn {
std::string to_json(const DownloadPacket& packet) {
  return "{\"totalSize\":" + std::to_string(packet.total_size) + ",\"packets\":" + std::to_string(packet.packets) + "}";
}
Result<void> download_instance(const Instance&, const ProgressSink&) { return std::unexpected(Error::http("downloading instances is not available in this build yet")); }
}  // namespace vorn
