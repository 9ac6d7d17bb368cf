#pragma once

// Reading the structure of a ZIP archive held in memory: the end record (with or
// without Zip64), the central directory and each entry's local header. Nothing
// here trusts an offset or a size: every range is checked against the buffer, and
// entries whose data would overlap each other or the directory are refused.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zip/status.hpp"

namespace vorn::zip {

enum class EntryKind : std::uint8_t { File, Folder, Symlink };

// Compression methods we read.
enum Method : std::uint16_t {
  kStored = 0,
  kDeflate = 8,
  kDeflate64 = 9,
  kBzip2 = 12,
  kLzma = 14,
  kZstd = 93,
  kXz = 95,
};

struct Entry {
  std::string name;  // as stored, unchecked
  EntryKind kind = EntryKind::File;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;  // declared; never trusted for allocation
  std::uint64_t data_offset = 0;        // start of the compressed data in the buffer
  std::optional<std::uint32_t> unix_mode;  // st_mode as recorded by a Unix host

  [[nodiscard]] bool encrypted() const { return (flags & 1U) != 0; }
};

class Archive {
 public:
  // Reads the directory of the archive in `bytes`; the buffer must outlive the Archive.
  static Status parse(std::span<const std::uint8_t> bytes, Archive& out);

  // Entries in central-directory order.
  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
  // The compressed bytes of `entry` (checked to lie inside the buffer by parse()).
  [[nodiscard]] std::span<const std::uint8_t> data(const Entry& entry) const {
    return bytes_.subspan(entry.data_offset, entry.compressed_size);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::vector<Entry> entries_;
};

// Whether we can decode `entry` at all: refuses encrypted entries and unknown methods.
Status check_supported(const Entry& entry);

}  // namespace vorn::zip
