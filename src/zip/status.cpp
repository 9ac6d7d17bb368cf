#include "zip/status.hpp"

#include <cstring>

namespace vorn::zip {

Status Status::os(int errnum) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* description = strerror_r(errnum, buffer, sizeof buffer);
  return io(std::string(description) + " (os error " + std::to_string(errnum) + ")");
}

}  // namespace vorn::zip
