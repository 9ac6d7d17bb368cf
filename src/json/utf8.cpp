/*
 * Checks bytes as strict UTF-8 in one forward pass. An ASCII byte steps by one. A lead byte fixes
 * the sequence length and the allowed range of the second byte, and every later byte must be a
 * continuation byte.
 */
#include "json/utf8.hpp"

#include <cstdint>

namespace vorn::json {

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t lower = 0x80, upper = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) lower = 0xA0;  // overlong
      if (c == 0xED) upper = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) lower = 0x90;  // overlong
      if (c == 0xF4) upper = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // A sequence cut short by the end fails here, e.g. a lone 0xE2 as the last byte.
    if (static_cast<std::size_t>(end - p) < length) return false;
    if (p[1] < lower || p[1] > upper) return false;
    for (std::size_t i = 2; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += length;
  }
  return true;
}

}  // namespace vorn::json
