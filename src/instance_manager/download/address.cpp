#include "instance_manager/download/address.hpp"

namespace vorn::download {

std::string archive_url(std::string_view base_url, std::uint8_t version) {
  std::string url(base_url);
  url += "/freeweekend/free-weekend-";
  // 99 is the code for build 38 without custom maps; no build is published as -99.
  url += version == 99 ? std::string("38_no_maps") : std::to_string(version);
  url += ".zip";
  return url;
}

}  // namespace vorn::download
