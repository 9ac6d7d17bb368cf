#pragma once

// How a stored entry name maps to a place beneath the target folder. Extraction, the
// install manifest and repair all use this one rule, so they agree on every path.

#include <string>
#include <vector>

#include "zip/status.hpp"

namespace vorn::zip {

using NameParts = std::vector<std::string>;

// Splits a stored name into the folders and file it names beneath the target, refusing
// anything that is not a plain relative path staying inside it ("invalid Zip archive:
// Invalid file path"). Empty parts and "." go; ".." takes back the part before it.
Status split_name(const std::string& name, NameParts& parts);

// The parts joined with "/": the entry's relative path as it lands on disk.
std::string join_parts(const NameParts& parts);

}  // namespace vorn::zip
