#pragma once

// Writing byte arrays as C++ source.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace packer {

inline void write_bytes(std::FILE* out, const std::string& name, std::span<const std::uint8_t> bytes) {
  std::fprintf(out, "alignas(8) const unsigned char %s[] = {", name.c_str());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::fprintf(out, "%s0x%02x,", i % 20 == 0 ? "\n  " : "", bytes[i]);
  }
  // An empty array is not valid C++; a lone zero keeps the symbol while the size says 0.
  if (bytes.empty()) std::fputs("\n  0x00,", out);
  std::fputs("\n};\n", out);
}

// Writes to `path` only when the content changed, so unchanged inputs rebuild nothing.
bool replace_file(const std::string& path, const std::string& content);

}  // namespace packer
