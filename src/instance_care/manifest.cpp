/*
 * Keeps one JSON manifest per instance under base/manifests, named by a hash of the instance path.
 * entries_of_archive derives the entry list from a zip as extraction lays it out; manifest_to_json
 * writes a manifest, and parse_manifest reads it back strictly, refusing any field of the wrong
 * type and any path listed twice. read_manifest tells apart no file, a file recorded for another
 * path (both an empty optional) and a file that does not parse (an error). write_manifest makes
 * the folder and replaces the file; forget_manifest treats an absent file as done.
 */
#include "instance_care/manifest.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "store/store_file.hpp"
#include "zip/archive.hpp"
#include "zip/mapped_file.hpp"
#include "zip/names.hpp"

namespace vorn::care {
namespace {

constexpr const char* kFolder = "manifests";

// Every parse failure is a JSON error whose text starts with "manifest: ", so the message says
// which file kind is damaged.
Error damaged(const std::string& what) { return Error::json("manifest: " + what); }

const char* type_name(EntryType type) {
  switch (type) {
    case EntryType::File:
      return "file";
    case EntryType::Folder:
      return "folder";
    case EntryType::Link:
      return "link";
  }
  // Reached only for a value outside the named enumerators; each named type returns inside the
  // switch.
  return "file";
}

std::optional<EntryType> type_from(const std::string& name) {
  // Exact lowercase names only; anything else fails the entry.
  if (name == "file") return EntryType::File;
  if (name == "folder") return EntryType::Folder;
  if (name == "link") return EntryType::Link;
  return std::nullopt;
}

// A stable file name for a path: FNV-1a, 64 bits, in hex. The file also holds the path
// itself, so a collision reads as "no manifest" rather than as another instance's.
std::string key_of(const std::string& path) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : path) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  char text[17];
  // %016llx always gives 16 lowercase hex digits, zero-padded, which with the terminator fills
  // text exactly.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Whether `path` is what the extraction would make of it: relative, no empty, "." or ".." part.
bool plain_relative(const std::string& path) {
  zip::NameParts parts;
  // A path that split_name rejects, or that does not rejoin to the very same text, is refused, so
  // stored paths are already in the form extraction produces.
  return !path.empty() && zip::split_name(path, parts).ok() && zip::join_parts(parts) == path;
}

template <typename T>
std::optional<T> unsigned_field(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  // Only unsigned JSON integers pass; negative numbers, fractions and strings read as absent.
  if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
  const auto value = found->get<std::uint64_t>();
  // Example: for T = std::uint8_t, 255 passes and 256 is refused instead of wrapping to 0.
  if (value > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(value);
}

std::optional<std::string> string_field(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// size and crc32 are required even for folders, where entries_of_archive leaves them at their
// defaults; mode must be present but may be null, which leaves entry.mode empty.
Result<ManifestEntry> parse_entry(const nlohmann::json& item, std::size_t index) {
  const std::string where = "entry " + std::to_string(index);
  if (!item.is_object()) return std::unexpected(damaged(where + " is not an object"));
  ManifestEntry entry;
  auto path = string_field(item, "path");
  if (!path || !plain_relative(*path)) return std::unexpected(damaged(where + " needs a plain relative `path`"));
  entry.path = std::move(*path);
  const auto type = string_field(item, "type");
  const auto parsed_type = type ? type_from(*type) : std::nullopt;
  if (!parsed_type) return std::unexpected(damaged(where + " needs a `type` of file, folder or link"));
  entry.type = *parsed_type;
  const auto size = unsigned_field<std::uint64_t>(item, "size");
  if (!size) return std::unexpected(damaged(where + " needs a non-negative integer `size`"));
  entry.size = *size;
  const auto crc = unsigned_field<std::uint32_t>(item, "crc32");
  if (!crc) return std::unexpected(damaged(where + " needs a 32-bit `crc32`"));
  entry.crc32 = *crc;
  const auto mode = item.find("mode");
  if (mode == item.end()) return std::unexpected(damaged(where + " needs a `mode`, null or bits"));
  if (!mode->is_null()) {
    const auto bits = unsigned_field<std::uint32_t>(item, "mode");
    // Anything above 07777 is more than permission bits and fails the entry.
    if (!bits || *bits > 07777) return std::unexpected(damaged(where + " has a `mode` that is not permission bits"));
    entry.mode = *bits;
  }
  return entry;
}

}  // namespace

// The archive is mapped and parsed whole before any entry is made; one name that split_name
// rejects fails the whole list.
Result<std::vector<ManifestEntry>> entries_of_archive(const std::filesystem::path& archive) {
  zip::MappedFile mapped;
  if (zip::Status s = zip::MappedFile::open(archive, mapped); !s.ok())
    return std::unexpected(Error::archive(s.message()));
  zip::Archive parsed;
  if (zip::Status s = zip::Archive::parse(mapped.bytes(), parsed); !s.ok()) {
    return std::unexpected(Error::archive(s.message()));
  }
  std::vector<ManifestEntry> entries;
  std::map<std::string, std::size_t> at;
  zip::NameParts parts;
  for (const zip::Entry& stored : parsed.entries()) {
    if (zip::Status s = zip::split_name(stored.name, parts); !s.ok())
      return std::unexpected(Error::archive(s.message()));
    if (parts.empty()) continue;  // the target folder itself
    ManifestEntry entry;
    entry.path = zip::join_parts(parts);
    // Any kind other than folder or symlink counts as a file.
    entry.type = stored.kind == zip::EntryKind::Folder    ? EntryType::Folder
                 : stored.kind == zip::EntryKind::Symlink ? EntryType::Link
                                                          : EntryType::File;
    if (entry.type != EntryType::Folder) {
      entry.size = stored.uncompressed_size;
      entry.crc32 = stored.crc32;
    }
    // Extraction gives recorded bits to files only; folders keep what they were made with.
    if (entry.type == EntryType::File && stored.unix_mode) entry.mode = *stored.unix_mode & 0777;
    // The executable gets kExecutableMode whatever the archive recorded, overriding the line
    // above.
    if (entry.type == EntryType::File && entry.path == kExecutable) entry.mode = kExecutableMode;
    // A name stored twice keeps its first position but takes the later entry's contents. Example:
    // a, b, a yields [a (second), b].
    if (const auto found = at.find(entry.path); found != at.end()) {
      entries[found->second] = std::move(entry);
    } else {
      at.emplace(entry.path, entries.size());
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

Result<Manifest> parse_manifest(std::string_view text) {
  nlohmann::json document;
  try {
    // parse throws on malformed text; the exception's text becomes the damage message.
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(damaged(e.what()));
  }
  if (!document.is_object()) return std::unexpected(damaged("expected an object"));
  Manifest manifest;
  auto path = string_field(document, "path");
  if (!path || path->empty()) return std::unexpected(damaged("missing field `path`"));
  manifest.instance_path = std::move(*path);
  const auto version = unsigned_field<std::uint8_t>(document, "version");
  // version must fit in 8 bits.
  if (!version) return std::unexpected(damaged("`version` is not a build number from 0 to 255"));
  manifest.version = *version;
  // url, validator and archive must each be a string, though an empty one is accepted, unlike
  // path.
  for (auto [key, field] : {std::pair{"url", &manifest.url}, std::pair{"validator", &manifest.validator},
                            std::pair{"archive", &manifest.archive}}) {
    auto value = string_field(document, key);
    if (!value) return std::unexpected(damaged(std::string("`") + key + "` is not a string"));
    *field = std::move(*value);
  }
  const auto entries = document.find("entries");
  if (entries == document.end() || !entries->is_array()) return std::unexpected(damaged("`entries` is not an array"));
  // Duplicate paths are refused here, while entries_of_archive folds them into one, so a list it
  // built cannot trip this check.
  std::set<std::string> seen;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    auto entry = parse_entry((*entries)[i], i);
    if (!entry) return std::unexpected(entry.error());
    if (!seen.insert(entry->path).second) return std::unexpected(damaged(entry->path + " is listed twice"));
    manifest.entries.push_back(std::move(*entry));
  }
  return manifest;
}

std::string manifest_to_json(const Manifest& manifest) {
  // ordered_json keeps insertion order, so the file lists path, version, url, validator, archive
  // and entries in that order; parse_manifest looks fields up by name and does not depend on it.
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const auto& entry : manifest.entries) {
    nlohmann::ordered_json item;
    item["path"] = entry.path;
    item["type"] = type_name(entry.type);
    item["size"] = entry.size;
    item["crc32"] = entry.crc32;
    item["mode"] = entry.mode ? nlohmann::ordered_json(*entry.mode) : nlohmann::ordered_json(nullptr);
    entries.push_back(std::move(item));
  }
  nlohmann::ordered_json document;
  document["path"] = manifest.instance_path;
  document["version"] = manifest.version;
  document["url"] = manifest.url;
  document["validator"] = manifest.validator;
  document["archive"] = manifest.archive;
  document["entries"] = std::move(entries);
  // One entry a line: readable, and a damaged line is easy to find.
  std::string text = "{\n";
  bool first = true;
  for (const auto& [key, value] : document.items()) {
    if (!first) text += ",\n";
    first = false;
    // The key goes through dump so that it is quoted and escaped like any JSON string.
    text += "  " + nlohmann::ordered_json(key).dump() + ": ";
    if (key != "entries") {
      text += value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      continue;
    }
    text += "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
      text += i == 0 ? "\n    " : ",\n    ";
      text += value[i].dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    text += value.empty() ? "]" : "\n  ]";
  }
  text += "\n}\n";
  return text;
}

std::filesystem::path manifest_file(const std::filesystem::path& base, const std::string& instance_path) {
  // Example: base /b gives /b/manifests/ followed by 16 hex digits and .json, whatever the
  // instance path.
  return base / kFolder / (key_of(instance_path) + ".json");
}

Result<std::optional<Manifest>> read_manifest(const std::filesystem::path& base, const std::string& instance_path) {
  auto text = store::read_text_file_if_present(manifest_file(base, instance_path).string());
  if (!text) return std::unexpected(text.error());
  // No file is an empty optional, not an error.
  if (!*text) return std::optional<Manifest>{};
  auto manifest = parse_manifest(**text);
  if (!manifest) return std::unexpected(manifest.error());
  // A hash collision, or a file written for another path, reads as absent, not as damaged.
  if (manifest->instance_path != instance_path) return std::optional<Manifest>{};
  return std::optional<Manifest>(std::move(*manifest));
}

Result<void> write_manifest(const std::filesystem::path& base, const Manifest& manifest) {
  const auto folder = base / kFolder;
  // 0700 keeps a new folder to its owner; an existing folder is used as it is, its mode untouched.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(Error::io(errno));
  // The file name comes from instance_path, so writing a manifest replaces that path's earlier
  // one.
  return store::replace_file(manifest_file(base, manifest.instance_path).string(), manifest_to_json(manifest));
}

Result<void> forget_manifest(const std::filesystem::path& base, const std::string& instance_path) {
  const auto file = manifest_file(base, instance_path);
  // An already missing file counts as forgotten, so forgetting twice succeeds.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return std::unexpected(Error::io(errno));
  return {};
}

}  // namespace vorn::care
