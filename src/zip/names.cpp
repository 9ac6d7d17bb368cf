/*
 * Splits a stored name in one pass over its slash-separated pieces, dropping empty ones and "."
 * and letting ".." pop the part before it.
 */
#include "zip/names.hpp"

#include <string_view>

namespace vorn::zip {

Status split_name(const std::string& name, NameParts& parts) {
  parts.clear();
  if (name.find('\0') != std::string::npos || name.starts_with('/')) return Status::invalid(kInvalidPath);
  std::size_t start = 0;
  // Using <= also visits the piece after a final slash: "a/b/" ends at start 4, an empty part that
  // is skipped.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string_view part(name.data() + start, end - start);
    if (part == "..") {
      // "a/../../x" fails here, at the second "..".
      if (parts.empty()) return Status::invalid(kInvalidPath);
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  return {};
}

std::string join_parts(const NameParts& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) joined.push_back('/');
    joined += part;
  }
  return joined;
}

}  // namespace vorn::zip
