#include "error.hpp"

#include <cstring>

namespace vorn {

std::string os_error_text(int errnum) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* description = strerror_r(errnum, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(errnum) + ")";
}

Error Error::io(int errnum) { return {Kind::Io, os_error_text(errnum)}; }

}  // namespace vorn
