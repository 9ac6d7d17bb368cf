/*
 * Mends an instance by writing named build files again from the archive the instance was installed
 * from. repair_instance builds a Repair, whose run checks the names against the manifest, opens
 * the instance folder and finds a source. The source is the kept archive when its listing still
 * equals the manifest; otherwise the build is fetched again and checked the same way. Each entry
 * is then decoded into a fresh temporary file or link beside its name and renamed over it.
 * Progress comes in a Download phase, then a Write phase, and the stop flag is checked during the
 * fetch and between files.
 */
#include "instance_care/repair.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "instance_care/instance_folder.hpp"
#include "instance_manager/download/address.hpp"
#include "instance_manager/download/transfer.hpp"
#include "io/fd.hpp"
#include "zip/archive.hpp"
#include "zip/codec.hpp"
#include "zip/mapped_file.hpp"
#include "zip/names.hpp"

namespace vorn::care {
namespace {

// Lets the zip decoder write straight to an open descriptor; a nonzero result from write_all
// becomes a failed OS status for the decode.
class FdSink final : public zip::Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  zip::Status write(std::span<const std::uint8_t> bytes) override {
    if (int failed = io::write_all(fd_, std::as_bytes(bytes)); failed != 0) return zip::Status::os(failed);
    return {};
  }

 private:
  int fd_;
};

// Twelve picks from a 36-symbol alphabet after a fixed prefix; each thread seeds its own generator
// once. Callers pick a new name and retry on EEXIST, up to 100 times.
std::string temporary_name() {
  static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string name = ".vorn-repair-";
  for (int i = 0; i < 12; ++i) name += alphabet[pick(generator)];
  return name;
}

// Keys a broken-off fetch by instance path, so only a later repair of the same instance takes it
// up again.
std::string held_key(const std::string& instance_path) { return "repair:" + instance_path; }

// The archive mapped and read, with its entries by the path they land on.
struct Source {
  zip::MappedFile mapped;
  zip::Archive archive;
  // Joined entry path to its index in archive.entries(); run looks each file up here.
  std::map<std::string, std::size_t> by_path;
};

// Opens `path` as the source of the build in `manifest`: nullopt when it cannot be read or
// holds anything else (another build, or no build at all).
bool open_source(const std::filesystem::path& path, const Manifest& manifest, Source& source) {
  if (!zip::MappedFile::open(path, source.mapped, true).ok()) return false;
  if (!zip::Archive::parse(source.mapped.bytes(), source.archive).ok()) return false;
  // Equality with the manifest's entries means the same paths, types, sizes, CRC-32s, modes and
  // order.
  auto entries = entries_of_archive(path);
  // Mapped a second time by the listing; both read the same file, which no one else writes.
  if (!entries || *entries != manifest.entries) return false;
  // find_source may reuse one Source after the kept archive was refused, so an earlier map is
  // dropped.
  source.by_path.clear();
  zip::NameParts parts;
  const auto& stored = source.archive.entries();
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // One name that cannot be split refuses the whole archive as a source.
    if (!zip::split_name(stored[i].name, parts).ok()) return false;
    source.by_path[zip::join_parts(parts)] = i;  // a later entry for a path wins, as in extraction
  }
  return true;
}

class Repair {
 public:
  Repair(const std::string& instance_path, const Manifest& manifest, const RepairOptions& options)
      : instance_path_(instance_path), manifest_(manifest), options_(options) {}

  // Duplicate names collapse in the set, and files are written in manifest order. For example,
  // {"b","a","a"} with a 10-byte "a" and a 20-byte "b" gives two files and a Write total of 30.
  Result<RepairReport> run(const std::vector<std::string>& names) {
    // Every name must be one of the build's files: nothing else in the folder is ever written.
    std::map<std::string, const ManifestEntry*> listed;
    for (const auto& entry : manifest_.entries) listed.emplace(entry.path, &entry);
    std::set<std::string> wanted;
    for (const auto& name : names) {
      const auto found = listed.find(name);
      if (found == listed.end() || found->second->type == EntryType::Folder) {
        return std::unexpected(Error::io_message(name + " is not a file of this instance's build"));
      }
      wanted.insert(name);
    }
    std::vector<const ManifestEntry*> todo;
    std::uint64_t total = 0;
    for (const auto& entry : manifest_.entries) {
      if (!wanted.contains(entry.path)) continue;
      todo.push_back(&entry);
      total += entry.size;
    }
    // Opened even when there is nothing to write, so an unreachable folder still fails.
    if (int failed = folder_.open(instance_path_); failed != 0) return std::unexpected(Error::io(failed));
    // No names: no archive is opened or fetched, and the report's archive path stays empty.
    if (todo.empty()) return RepairReport{};

    Source source;
    auto archive = find_source(source);
    if (!archive) return std::unexpected(archive.error());

    RepairReport report{.written = 0, .archive = *archive};
    std::uint64_t done = 0;
    for (const ManifestEntry* entry : todo) {
      // Checked before each file; files already renamed into place stay.
      if (stopped()) return std::unexpected(Error::io_message(std::string(kRepairCancelled)));
      // at() relies on open_source having matched the manifest, so each listed path has an archive
      // entry.
      const zip::Entry& stored = source.archive.entries()[source.by_path.at(entry->path)];
      if (auto written = write_entry(*entry, stored, source.archive); !written) {
        return std::unexpected(Error::io_message(entry->path + ": " + written.error().message()));
      }
      ++report.written;
      done += entry->size;
      // A link counts its target text's length, as the manifest records it.
      tell({.phase = RepairProgress::Phase::Write, .done = done, .total = total});
    }
    return report;
  }

 private:
  [[nodiscard]] bool stopped() const { return options_.client.stop != nullptr && options_.client.stop->load(); }
  void tell(const RepairProgress& progress) const {
    if (options_.progress) options_.progress(progress);
  }

  // The archive left by the install when it still holds this build; otherwise the build
  // fetched again, refused unless it is the one installed.
  Result<std::filesystem::path> find_source(Source& source) {
    // An empty archive path means none was kept; it goes straight to fetching.
    if (!manifest_.archive.empty() && open_source(manifest_.archive, manifest_, source)) return manifest_.archive;
    auto fetched = fetch();
    if (!fetched) return std::unexpected(fetched.error());
    if (!open_source(*fetched, manifest_, source))
      return std::unexpected(Error::io_message(std::string(kBuildChanged)));
    return fetched;
  }

  Result<std::filesystem::path> fetch() {
    const std::string url = download::archive_url(options_.base_url, manifest_.version);
    const std::string key = held_key(instance_path_);
    // A held transfer is reused only for the same URL; otherwise it is dropped and a new one
    // starts.
    std::unique_ptr<download::Transfer> transfer = options_.held ? options_.held->take(key) : nullptr;
    if (!transfer || transfer->url() != url) transfer = std::make_unique<download::Transfer>(url);
    download::FetchOptions fetch{.client = options_.client};
    // A build published anew under the same address is refused at its first answer.
    if (!manifest_.validator.empty()) fetch.expected_validator = manifest_.validator;
    auto on_progress = [this](const DownloadPacket& packet) {
      tell({.phase = RepairProgress::Phase::Download, .done = packet.packets, .total = packet.total_size});
    };
    auto fetched = transfer->run(on_progress, fetch);
    if (!fetched) {
      // The transfer's validator mismatch is reported as the build having changed.
      if (fetched.error().message() == download::kOtherValidator) {
        return std::unexpected(Error::io_message(std::string(kBuildChanged)));
      }
      // When the stop flag caused the failure, the caller sees kRepairCancelled instead.
      if (stopped()) fetched = std::unexpected(Error::io_message(std::string(kRepairCancelled)));
      // Broken off part-way: the next repair continues it.
      if (transfer->file()) transfer->file()->close();
      // Only a failed fetch is held; without a store it is simply dropped.
      if (options_.held) options_.held->keep(key, std::move(transfer));
      return std::unexpected(fetched.error());
    }
    return transfer->file()->path();
  }

  // The temporary is made in the entry's own folder, so the rename stays within one folder and
  // swaps the name in one step.
  Result<void> write_entry(const ManifestEntry& entry, const zip::Entry& stored, const zip::Archive& archive) {
    zip::NameParts parts;
    if (!zip::split_name(entry.path, parts).ok() || parts.empty()) return std::unexpected(Error::io(EINVAL));
    int dir = -1;
    if (int failed = folder_.parent(parts, true, dir); failed != 0) {
      // A link where a folder should be is never gone through.
      if (failed == ELOOP || failed == ENOTDIR) {
        return std::unexpected(Error::io_message("a link or file stands where a folder of the build should be"));
      }
      return std::unexpected(Error::io(failed));
    }
    std::string temporary;
    if (entry.type == EntryType::Link) {
      auto written = write_link(stored, archive, dir, temporary);
      if (!written) return written;
    } else {
      auto written = write_file(entry, stored, archive, dir, temporary);
      if (!written) return written;
    }
    // Whatever stands at the name (a damaged file, a link) is replaced by the rename, never followed.
    if (::renameat(dir, temporary.c_str(), dir, parts.back().c_str()) != 0) {
      const int failed = errno;
      ::unlinkat(dir, temporary.c_str(), 0);
      return std::unexpected(Error::io(failed));
    }
    return {};
  }

  // O_EXCL never reuses an existing name, and O_NOFOLLOW never writes through a link. Only EEXIST
  // leads to another attempt.
  Result<void> write_file(const ManifestEntry& entry, const zip::Entry& stored, const zip::Archive& archive, int dir,
                          std::string& temporary) {
    io::UniqueFd out;
    for (int attempt = 0; attempt < 100 && !out.valid(); ++attempt) {
      temporary = temporary_name();
      out = io::UniqueFd(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (!out.valid() && errno != EEXIST) return std::unexpected(Error::io(errno));
    }
    if (!out.valid()) return std::unexpected(Error::io(EEXIST));
    // Closes the descriptor before unlinking, so no partial temporary remains after a failure.
    auto fail = [&](Error error) -> Result<void> {
      out.reset();
      ::unlinkat(dir, temporary.c_str(), 0);
      return std::unexpected(std::move(error));
    };
    FdSink sink(out.get());
    zip::Decoders decoders;
    if (zip::Status s = zip::decode(stored, archive.data(stored), sink, decoders); !s.ok()) {
      return fail(Error::archive(s.message()));
    }
    // Applied after decoding, and only when the manifest holds a mode; otherwise the 0666 given at
    // creation, less the umask, stays.
    if (entry.mode && ::fchmod(out.get(), *entry.mode) != 0) return fail(Error::io(errno));
    // On disk before it takes the old file's name, so a crash leaves one or the other whole.
    if (::fdatasync(out.get()) != 0) return fail(Error::io(errno));
    // A close error is still a failure, and it removes the temporary.
    if (out.close() != 0) return fail(Error::io(errno));
    return {};
  }

  // The target is decoded into memory, since a link is made from a string, not streamed.
  Result<void> write_link(const zip::Entry& stored, const zip::Archive& archive, int dir, std::string& temporary) {
    zip::Buffer target;
    zip::Decoders decoders;
    if (zip::Status s = zip::decode_to_buffer(stored, archive.data(stored), target, decoders); !s.ok()) {
      return std::unexpected(Error::archive(s.message()));
    }
    const std::string link(reinterpret_cast<const char*>(target.bytes().data()), target.size());
    // symlinkat takes a C string, so a NUL would cut the target short; an empty target cannot be
    // made.
    if (link.empty() || link.find('\0') != std::string::npos) return std::unexpected(Error::io(EINVAL));
    for (int attempt = 0; attempt < 100; ++attempt) {
      temporary = temporary_name();
      if (::symlinkat(link.c_str(), dir, temporary.c_str()) == 0) return {};
      if (errno != EEXIST) return std::unexpected(Error::io(errno));
    }
    return std::unexpected(Error::io(EEXIST));
  }

  // References only: repair_instance keeps its arguments alive for the whole of run.
  const std::string& instance_path_;
  const Manifest& manifest_;
  const RepairOptions& options_;
  InstanceFolder folder_;
};

}  // namespace

Result<RepairReport> repair_instance(const std::string& instance_path, const Manifest& manifest,
                                     const std::vector<std::string>& names, const RepairOptions& options) {
  Repair repair(instance_path, manifest, options);
  return repair.run(names);
}

}  // namespace vorn::care
