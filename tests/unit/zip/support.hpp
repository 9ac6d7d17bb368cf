#pragma once

// Helpers for the ZIP tests: temporary folders, running the archiving tools, and a
// small archive writer of our own for methods and shapes the tools do not produce.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn::zip::test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Runs `argv` in `cwd` with no shell and returns its exit status; output goes to
// `log` (stdout and stderr).
int run(const std::vector<std::string>& argv, const fs::path& cwd, std::string* log = nullptr);
// Runs and fails the current test when the status is not 0.
void run_ok(const std::vector<std::string>& argv, const fs::path& cwd);

void write_file(const fs::path& path, const std::string& content, mode_t mode = 0644);
std::string read_file(const fs::path& path);
// Permission bits (07777) of `path`, not following a link.
mode_t mode_of(const fs::path& path);
// Data that compresses somewhat, like a game's files: text with repeats far apart.
std::string sample_data(std::size_t size, unsigned seed);
// Bytes that do not compress.
std::string random_data(std::size_t size, unsigned seed);

// Every path beneath `root` with its kind, bits, content or link target, sorted:
// two trees are the same exactly when their snapshots are equal.
std::string snapshot(const fs::path& root, bool with_modes = true);

// Compressed forms made with the codec libraries.
// Raw deflate (no zlib header) of `data`, as ZIP entries hold it.
std::string deflate_raw(const std::string& data, int level = 9, int strategy = 0 /* Z_DEFAULT_STRATEGY */);
std::string zstd_compress(const std::string& data);
std::string xz_compress(const std::string& data);
std::string bzip2_compress(const std::string& data);
// ZIP's LZMA form (header, properties, raw stream) without an end marker.
std::string lzma_zip_compress(const std::string& data);
std::uint32_t crc_of(const std::string& data);

struct RawEntry {
  std::string name;
  std::uint16_t method = 0;
  std::string data;  // as stored in the archive
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  // declared uncompressed size
  std::optional<std::uint32_t> unix_mode;  // st_mode, recorded by a "Unix" host
  std::optional<std::uint8_t> host;        // "made by" host; by default Unix with a mode, else MS-DOS
  std::uint8_t dos_attributes = 0;         // low byte of the external attributes
  std::uint16_t flags = 0;
  bool zip64 = false;  // write sizes and offset in Zip64 extra fields
};

// Writes archives entry by entry, faithfully or not.
class ZipWriter {
 public:
  // An entry with `content` compressed by `method` (0, 8, 12, 14, 93 or 95).
  static RawEntry file(const std::string& name, const std::string& content, std::uint16_t method = 8,
                       std::optional<std::uint32_t> unix_mode = std::nullopt);
  static RawEntry folder(const std::string& name, std::uint32_t mode = 040755);
  static RawEntry symlink(const std::string& name, const std::string& target);

  // Appends the local header and data; returns its offset.
  std::uint64_t add(const RawEntry& entry);
  // Adds a central-directory record pointing at `offset` (for overlapping entries).
  void add_record(const RawEntry& entry, std::uint64_t offset);
  // The whole archive; `zip64_end` writes the Zip64 end records.
  std::string finish(bool zip64_end = false, const std::string& comment = "");

 private:
  std::string body_;
  std::string directory_;
  std::uint64_t count_ = 0;
};

}  // namespace vorn::zip::test
