#pragma once

// Extracting a whole ZIP archive into a folder.
//
// Entries are taken in central-directory order; the first failure stops the
// extraction and what was written before it stays. Every output path is resolved
// beneath the target folder without following symbolic links, so an archive cannot
// write outside the folder, not even through links it created itself.

#include <cstdint>
#include <filesystem>
#include <span>

#include "zip/status.hpp"

namespace vorn::zip {

struct ExtractOptions {
  // Threads taking part: 0 picks one per core (up to 4), 1 does everything on the calling
  // thread. The calling thread writes (and decodes what nobody has started yet);
  // the others decode ahead of it. The outcome is the same either way.
  unsigned threads = 0;
};

Status extract(const std::filesystem::path& archive, const std::filesystem::path& target,
               const ExtractOptions& options = {});

// The same for an archive already in memory.
Status extract_bytes(std::span<const std::uint8_t> bytes, const std::filesystem::path& target,
                     const ExtractOptions& options = {});

}  // namespace vorn::zip
