#include "zip/archive.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace vorn::zip {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kLocator64Signature = 0x07064b50;

constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocator64Size = 20;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxCommentSize = 0xFFFF;

constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint8_t kHostUnix = 3;
constexpr std::uint8_t kHostMac = 19;
constexpr std::uint32_t kDosDirectory = 0x10;

// Hosts that record MS-DOS attributes in the low byte of the external attributes.
bool dos_like(std::uint8_t host) {
  return host == 0 /* FAT */ || host == 6 /* HPFS */ || host == 10 /* NTFS */ || host == 14 /* VFAT */;
}

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

// Where the central directory lies, in buffer offsets.
struct Directory {
  std::uint64_t start = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
  // Added to every offset the archive records: non-zero when data was put in front
  // of the archive after it was written (self-extracting stubs do this).
  std::uint64_t shift = 0;
};

Status locate_directory(std::span<const std::uint8_t> bytes, std::size_t end_pos, Directory& dir) {
  const std::uint8_t* end = bytes.data() + end_pos;
  std::uint64_t count = le16(end + 10);
  std::uint64_t size = le32(end + 12);
  std::uint64_t offset = le32(end + 16);
  // The directory must end before the first end record that follows it.
  std::uint64_t limit = end_pos;

  if (end_pos >= kLocator64Size && le32(end - kLocator64Size) == kLocator64Signature) {
    const std::uint64_t record = le64(end - kLocator64Size + 8);
    const std::uint64_t locator_pos = end_pos - kLocator64Size;
    const bool in_range = record <= locator_pos && locator_pos - record >= kEnd64Size;
    if (in_range && le32(bytes.data() + record) == kEnd64Signature) {
      const std::uint8_t* end64 = bytes.data() + record;
      count = le64(end64 + 32);
      size = le64(end64 + 40);
      offset = le64(end64 + 48);
      limit = record;
    } else if (count == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) {
      return Status::invalid("Invalid Zip64 end of central directory record");
    }
    // Otherwise the 32-bit values are complete and what looked like a locator was
    // the tail of the directory.
  }

  if (size > limit) return Status::invalid("Invalid central directory size");
  const std::uint64_t expected = limit - size;
  if (offset > expected) return Status::invalid("Invalid central directory offset");
  std::uint64_t shift = 0;
  if (offset != expected && count > 0) {
    const bool at_offset = le32(bytes.data() + offset) == kCentralSignature;
    if (!at_offset) {
      if (expected + 4 > bytes.size() || le32(bytes.data() + expected) != kCentralSignature) {
        return Status::invalid("Invalid central directory offset");
      }
      shift = expected - offset;
    }
  }
  dir = Directory{offset + shift, size, count, shift};
  return {};
}

Status read_entry(std::span<const std::uint8_t> cd, std::size_t& pos, Entry& entry, std::uint64_t& local_offset) {
  if (cd.size() - pos < kCentralSize || le32(cd.data() + pos) != kCentralSignature) {
    return Status::invalid("Invalid central directory header");
  }
  const std::uint8_t* h = cd.data() + pos;
  const std::uint16_t made_by = le16(h + 4);
  entry.flags = le16(h + 8);
  entry.method = le16(h + 10);
  entry.crc32 = le32(h + 16);
  entry.compressed_size = le32(h + 20);
  entry.uncompressed_size = le32(h + 24);
  const std::size_t name_len = le16(h + 28);
  const std::size_t extra_len = le16(h + 30);
  const std::size_t comment_len = le16(h + 32);
  const std::uint32_t external = le32(h + 38);
  local_offset = le32(h + 42);
  if (cd.size() - pos - kCentralSize < name_len + extra_len + comment_len) {
    return Status::invalid("Invalid central directory header");
  }
  entry.name.assign(reinterpret_cast<const char*>(h + kCentralSize), name_len);

  // Zip64 extended information: each 64-bit value is present only when its
  // 32-bit field is saturated, in this order.
  bool need_usize = entry.uncompressed_size == 0xFFFFFFFF;
  bool need_csize = entry.compressed_size == 0xFFFFFFFF;
  bool need_offset = local_offset == 0xFFFFFFFF;
  const std::uint8_t* extra = h + kCentralSize + name_len;
  std::size_t at = 0;
  while (extra_len - at >= 4) {
    const std::uint16_t id = le16(extra + at);
    const std::size_t len = le16(extra + at + 2);
    at += 4;
    if (extra_len - at < len) break;  // a torn trailing field: writers differ, ignore it
    if (id == kZip64ExtraId) {
      std::size_t field = 0;
      auto take = [&](bool& needed, std::uint64_t& value) {
        if (!needed || len - field < 8) return;
        value = le64(extra + at + field);
        field += 8;
        needed = false;
      };
      take(need_usize, entry.uncompressed_size);
      take(need_csize, entry.compressed_size);
      take(need_offset, local_offset);
    }
    at += len;
  }
  // A saturated field without its Zip64 value is taken at face value, as the
  // 32-bit writers that produce it intended; only the offset must be real.
  if (need_offset) return Status::invalid("Missing Zip64 extended information");

  const auto host = static_cast<std::uint8_t>(made_by >> 8);
  if ((host == kHostUnix || host == kHostMac) && (external >> 16) != 0) entry.unix_mode = external >> 16;
  if (!entry.name.empty() && entry.name.back() == '/') {
    entry.kind = EntryKind::Folder;
  } else if (entry.unix_mode && S_ISLNK(*entry.unix_mode)) {
    entry.kind = EntryKind::Symlink;
  } else if (entry.unix_mode && S_ISDIR(*entry.unix_mode)) {
    entry.kind = EntryKind::Folder;
  } else if (dos_like(host) && (external & kDosDirectory) != 0) {
    entry.kind = EntryKind::Folder;
  } else {
    entry.kind = EntryKind::File;
  }
  pos += kCentralSize + name_len + extra_len + comment_len;
  return {};
}

}  // namespace

Status Archive::parse(std::span<const std::uint8_t> bytes, Archive& out) {
  out.bytes_ = bytes;
  out.entries_.clear();
  if (bytes.size() < kEndSize) return Status::invalid(kNoEocd);

  // The end record sits at the very end, followed only by a comment of up to 64 KiB.
  // Search backwards and take the nearest record whose directory checks out.
  const std::size_t lowest = bytes.size() - kEndSize > kMaxCommentSize ? bytes.size() - kEndSize - kMaxCommentSize : 0;
  Status first_failure = Status::invalid(kNoEocd);
  bool found = false;
  Directory dir;
  for (std::size_t pos = bytes.size() - kEndSize + 1; pos-- > lowest;) {
    if (le32(bytes.data() + pos) != kEndSignature) continue;
    Status located = locate_directory(bytes, pos, dir);
    if (located.ok()) {
      found = true;
      break;
    }
    if (first_failure.message().ends_with(kNoEocd)) first_failure = std::move(located);
  }
  if (!found) return first_failure;

  const auto cd = bytes.subspan(dir.start, dir.size);
  // Reserve only what the directory's real size can hold, never the declared count.
  out.entries_.reserve(std::min<std::uint64_t>(dir.count, dir.size / kCentralSize));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // local header .. data end
  spans.reserve(out.entries_.capacity());
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < dir.count; ++i) {
    Entry entry;
    std::uint64_t local = 0;
    if (Status read = read_entry(cd, pos, entry, local); !read.ok()) return read;

    // The local header and the data must lie before the directory.
    if (local > dir.start - dir.shift || dir.start - dir.shift - local < kLocalSize) {
      return Status::invalid("Invalid local header offset");
    }
    local += dir.shift;
    const std::uint8_t* h = bytes.data() + local;
    if (le32(h) != kLocalSignature) return Status::invalid("Invalid local file header");
    const std::uint64_t data = local + kLocalSize + le16(h + 26) + le16(h + 28);
    if (data > dir.start || dir.start - data < entry.compressed_size) {
      return Status::invalid("Entry data extends past the end of its space");
    }
    entry.data_offset = data;
    spans.emplace_back(local, data + entry.compressed_size);
    out.entries_.push_back(std::move(entry));
  }

  // Entries sharing bytes are how "zip bombs" multiply a small file into a huge
  // output; no honest writer produces them.
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].second) return Status::invalid("Overlapping entries");
  }
  return {};
}

Status check_supported(const Entry& entry) {
  if (entry.encrypted()) return Status::unsupported(kPasswordRequired);
  switch (entry.method) {
    case kStored:
    case kDeflate:
    case kDeflate64:
    case kBzip2:
    case kLzma:
    case kZstd:
    case kXz:
      return {};
    default:
      return Status::unsupported(kMethodUnsupported);
  }
}

}  // namespace vorn::zip
