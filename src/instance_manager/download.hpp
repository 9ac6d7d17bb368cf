#pragma once

// Pieces of the instance download, open to tests and benchmarks: the command
// itself always uses the build-time asset server and the system's certificates.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error.hpp"
#include "http/client.hpp"
#include "instance_manager/instance_manager.hpp"
#include "io/fd.hpp"

namespace vorn::download {

// The build archive's address for `version` (99 is build 38 without custom maps).
std::string archive_url(std::string_view base_url, std::uint8_t version);

// TMPDIR when set and not empty, otherwise /tmp.
std::filesystem::path temporary_folder();

// A downloaded (or partly downloaded) archive: the file is never removed, only closed.
class ArchiveFile {
 public:
  ArchiveFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  std::filesystem::path path_;
  io::UniqueFd fd_;
};

// Creates a new file for writing, bits 0600, in `folder`, trying the names that
// `next_name` gives until one is free. Whatever already sits at a name (file,
// link, dangling link) is skipped, never opened or followed.
Result<ArchiveFile> create_archive_file(const std::filesystem::path& folder,
                                        const std::function<std::string()>& next_name);
// The same with fresh random names.
Result<ArchiveFile> create_archive_file(const std::filesystem::path& folder);

// Bytes that the user may still write in `folder` (statvfs).
Result<std::uint64_t> free_space(const std::filesystem::path& folder);
using FreeSpace = std::function<Result<std::uint64_t>(const std::filesystem::path&)>;

// "Not enough free space in FOLDER for the download: it needs 1.20 GB, 512.00 MB are free"
std::string no_room_message(const std::filesystem::path& folder, std::uint64_t needed, std::uint64_t free);

struct FetchOptions {
  http::ClientOptions client;
  // Where the room check gets its figure; tests hand in their own.
  FreeSpace free_space = download::free_space;
};

// One archive download that can be continued after it failed part-way.
//
// The first run sends a plain GET. A later run asks for the rest with a range
// request guarded by the first answer's validator (If-Range), so a changed file is
// never stitched together: a whole-file answer instead of a partial one, a partial
// answer for other bytes, or no validator at all start over from byte 0 into a new
// archive file. Progress never goes back: `packets` keeps the highest count shown.
class Transfer {
 public:
  explicit Transfer(std::string url) : url_(std::move(url)) {}

  // Runs (or continues) the transfer until the body has ended or a failure.
  Result<void> run(const ProgressSink& on_progress, const FetchOptions& options);

  [[nodiscard]] const std::string& url() const { return url_; }
  // The archive file (absent until an answer with a length came).
  [[nodiscard]] const std::optional<ArchiveFile>& file() const { return file_; }
  std::optional<ArchiveFile>& file() { return file_; }
  // Body bytes in the archive file, from its first byte on.
  [[nodiscard]] std::uint64_t written() const { return written_; }
  [[nodiscard]] std::uint64_t total() const { return total_; }
  // What a range request would be guarded with; empty: a retry starts over.
  [[nodiscard]] const std::string& validator() const { return validator_; }

 private:
  friend class TransferReceiver;
  // Whether the archive file is still at its name, with the bytes counted as written.
  [[nodiscard]] bool file_still_there() const;
  std::string url_;
  std::optional<ArchiveFile> file_;
  std::uint64_t total_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t shown_ = 0;
  std::string validator_;
};

// GETs `url` into a new archive file in the temporary folder, reporting each chunk.
Result<ArchiveFile> fetch_archive(const std::string& url, const ProgressSink& on_progress,
                                  const http::ClientOptions& client_options);

// Downloads that failed before extraction, kept for a retry for the life of the
// process (nothing is written to disk about them). Safe from any thread.
class FailedDownloads {
 public:
  void keep(const std::string& key, std::unique_ptr<Transfer> transfer);
  std::unique_ptr<Transfer> take(const std::string& key);
  [[nodiscard]] bool holds(const std::string& key) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Transfer>> transfers_;
};

// The process's own, used by the commands.
FailedDownloads& failed_downloads();

// Downloads are told apart by target folder and build.
std::string retry_key(const Instance& instance);

struct DownloadOptions {
  std::string base_url;
  http::ClientOptions client;
  FreeSpace free_space = download::free_space;
  // Where a failed download is kept for a retry; null: nowhere.
  FailedDownloads* failed = nullptr;
};

// download_instance with the asset server and client settings given.
Result<void> download_instance(const Instance& instance, const ProgressSink& on_progress,
                               const DownloadOptions& options);

// Continues the download of `instance` that failed before (see Transfer), or starts
// it over when none is held; then installs it like download_instance.
Result<void> retry_download(const Instance& instance, const ProgressSink& on_progress,
                            const DownloadOptions& options);

}  // namespace vorn::download
