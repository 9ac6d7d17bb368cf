#pragma once

// Pieces of the instance download, open to tests and benchmarks: the command
// itself always uses the build-time asset server and the system's certificates.

#include <atomic>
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

#include <sys/types.h>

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
  ArchiveFile(std::filesystem::path path, int fd);

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // -1 while closed.
  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] bool is_open() const { return fd_.valid(); }
  // Closes the handle; the file stays where it is.
  void close() { fd_.reset(); }
  // Opens the file at its name for writing again, only when that is still the very file
  // this one created: never a link, never another file put there meanwhile.
  [[nodiscard]] bool reopen();
  // Whether the name still leads to the file this one created (and holds open).
  [[nodiscard]] bool at_its_name() const;

 private:
  std::filesystem::path path_;
  io::UniqueFd fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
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
  // Its `stop` flag, when set, stops the transfer.
  http::ClientOptions client;
  // Where the room check gets its figure; tests hand in their own.
  FreeSpace free_space = download::free_space;
};

// One archive download that can be continued after it failed part-way.
//
// The first run sends a plain GET and, as a first download always has, takes whatever
// answer comes with a length. A later run asks for the rest with a range request guarded
// by the first answer's validator (If-Range) and accepts only two answers: a 206 for
// exactly the missing bytes under the same validator, which continues the file, or a 200,
// which starts over. A 206 for other bytes or of another version of the file starts over
// with a plain GET. Any other status fails and leaves the transfer and its file as they
// were, for another retry. Starting over reuses the transfer's own archive file, cut back
// to nothing, so no second copy is left behind. Within one run `packets` only grows; a
// run that starts over counts from 0 again.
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

// A download under way, as far as stopping it goes.
struct RunningDownload {
  // What its HTTP client looks at.
  std::atomic<bool> stop{false};
  // Set once every byte is in and extraction begins; from then on it cannot be stopped.
  bool extracting = false;
};

// Downloads under way, by retry key, so that one can be cancelled until its extraction
// begins. Safe from any thread.
class RunningDownloads {
 public:
  std::shared_ptr<RunningDownload> start(const std::string& key);
  // Extraction may begin unless a cancel came first; false: it was cancelled.
  bool begin_extraction(RunningDownload& download);
  // The download ended; forgets it unless another of the same key took its place.
  void finish(const std::string& key, const std::shared_ptr<RunningDownload>& download);
  // Stops the download of `key` that is still receiving; false when none is (none runs,
  // or it is extracting).
  bool cancel(const std::string& key);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<RunningDownload>> downloads_;
};

RunningDownloads& running_downloads();

// Downloads are told apart by target folder and build.
std::string retry_key(const Instance& instance);

struct DownloadOptions {
  std::string base_url;
  http::ClientOptions client;
  FreeSpace free_space = download::free_space;
  // Where a failed download is kept for a retry; null: nowhere.
  FailedDownloads* failed = nullptr;
  // Where a download can be found to cancel it; null: it cannot be.
  RunningDownloads* running = nullptr;
};

// download_instance with the asset server and client settings given.
Result<void> download_instance(const Instance& instance, const ProgressSink& on_progress,
                               const DownloadOptions& options);

// Continues the download of `instance` that failed before (see Transfer), or starts
// it over when none is held; then installs it like download_instance.
Result<void> retry_download(const Instance& instance, const ProgressSink& on_progress,
                            const DownloadOptions& options);

}  // namespace vorn::download
