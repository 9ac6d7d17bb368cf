#pragma once

// What an installed build holds, recorded when its download's extraction succeeds, so that
// the instance's files can later be checked and mended against it.
//
// Kept under the base folder, never in the instance folder (that folder is the player's):
// <base>/manifests/<key>.json, one file per instance, keyed by the instance's path:
//   {"path": "/…/instances/Main", "version": 38, "url": "https://…/free-weekend-38.zip",
//    "validator": "\"etag\"", "archive": "/tmp/vorn-download-….zip",
//    "entries": [{"path": "subrosa.x64", "type": "file", "size": 1234, "crc32": 305419896,
//                 "mode": 509}, …]}
// `type` is "file", "folder" or "link" (a link's size and CRC-32 are those of its target text);
// `mode` is null when the archive recorded none.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace vorn::care {

enum class EntryType : std::uint8_t { File, Folder, Link };

struct ManifestEntry {
  std::string path;  // relative, "/"-separated, as the extraction placed it
  EntryType type = EntryType::File;
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
  std::optional<std::uint32_t> mode;  // permission bits (0777) the file was given
  friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

struct Manifest {
  std::string instance_path;
  std::uint8_t version = 0;
  std::string url;
  std::string validator;               // the answer's strong entity tag or its date; empty when it sent none
  std::string archive;                 // the archive left in the temporary folder
  std::vector<ManifestEntry> entries;  // one per path, in archive order
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The game executable, which the install makes runnable whatever the archive said.
inline constexpr std::string_view kExecutable = "subrosa.x64";
inline constexpr std::uint32_t kExecutableMode = 0775;

// The entries of the archive at `archive` as its extraction left them: names resolved the
// way extraction resolves them, a later entry for a path replacing an earlier one, and the
// executable with the bits the install gives it.
Result<std::vector<ManifestEntry>> entries_of_archive(const std::filesystem::path& archive);

// Strict reading: every field present with its type, entry paths plain and relative, no
// path twice. Unknown keys are skipped.
Result<Manifest> parse_manifest(std::string_view text);
std::string manifest_to_json(const Manifest& manifest);

// The manifest file of the instance at `instance_path`.
std::filesystem::path manifest_file(const std::filesystem::path& base, const std::string& instance_path);

// The stored manifest; none when the instance has none (imported, or installed before
// manifests were kept), or when the file there belongs to another path.
Result<std::optional<Manifest>> read_manifest(const std::filesystem::path& base, const std::string& instance_path);
Result<void> write_manifest(const std::filesystem::path& base, const Manifest& manifest);
// Forgets the manifest of a deleted instance (or one being installed afresh). None is fine.
Result<void> forget_manifest(const std::filesystem::path& base, const std::string& instance_path);

}  // namespace vorn::care
