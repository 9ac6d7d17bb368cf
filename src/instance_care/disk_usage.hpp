#pragma once

// How much disk an instance takes: allocated blocks, each hard-linked file once, no link
// followed, and nothing on another file system mounted inside (as `du -sx` counts).

#include <atomic>
#include <cstdint>
#include <string>

#include "error.hpp"

namespace vorn::care {

// Bytes allocated to `path` and everything beneath it. A link at `path` itself counts as
// the link. Entries that vanish meanwhile, or folders that cannot be read, are skipped.
Result<std::uint64_t> disk_usage(const std::string& path, const std::atomic<bool>* stop = nullptr);

}  // namespace vorn::care
