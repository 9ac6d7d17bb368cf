#include "instance_manager/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>

#include "build_config.hpp"

namespace vorn {

std::string to_json(const DownloadPacket& packet) {
  return "{\"totalSize\":" + std::to_string(packet.total_size) + ",\"packets\":" + std::to_string(packet.packets) + "}";
}

namespace {

download::DownloadOptions command_options() {
  return {.base_url = build_config::asset_base_url,
          .client = {},
          .failed = &download::failed_downloads(),
          .running = &download::running_downloads()};
}

}  // namespace

Result<void> download_instance(const Instance& instance, const ProgressSink& on_progress) {
  return download::download_instance(instance, on_progress, command_options());
}

Result<void> retry_download(const Instance& instance, const ProgressSink& on_progress) {
  return download::retry_download(instance, on_progress, command_options());
}

bool can_retry_download(const Instance& instance) {
  return download::failed_downloads().holds(download::retry_key(instance));
}

bool cancel_download(const Instance& instance) {
  return download::running_downloads().cancel(download::retry_key(instance));
}

namespace download {
namespace {

std::string random_archive_name() {
  static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string name = "vorn-download-";
  for (int i = 0; i < 12; ++i) name += alphabet[pick(generator)];
  return name + ".zip";
}

std::string size_text(std::uint64_t bytes) {
  char text[64];
  if (bytes >= 1'000'000'000) {
    std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / 1e9);
  } else if (bytes >= 1'000'000) {
    std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1e6);
  } else if (bytes >= 1'000) {
    std::snprintf(text, sizeof text, "%.2f kB", static_cast<double>(bytes) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  }
  return text;
}

// "bytes FIRST-LAST/COMPLETE" names exactly the rest of the archive we hold the start of.
bool range_continues(std::string_view content_range, std::uint64_t written, std::uint64_t total) {
  const std::string expected = "bytes " + std::to_string(written) + "-" + std::to_string(total - 1) + "/";
  if (!content_range.starts_with(expected)) return false;
  const auto complete = content_range.substr(expected.size());
  return complete == "*" || complete == std::to_string(total);
}

std::string status_text(long status) {
  static const std::map<long, const char*> reasons = {
      {400, "Bad Request"},           {401, "Unauthorized"},       {403, "Forbidden"},
      {404, "Not Found"},             {408, "Request Timeout"},    {410, "Gone"},
      {416, "Range Not Satisfiable"}, {429, "Too Many Requests"},  {500, "Internal Server Error"},
      {502, "Bad Gateway"},           {503, "Service Unavailable"}, {504, "Gateway Timeout"},
  };
  const auto found = reasons.find(status);
  return std::to_string(status) + (found != reasons.end() ? std::string(" ") + found->second : std::string());
}

// If-Range takes a strong entity tag or a date; a weak tag would never match.
std::string validator_of(const http::ResponseHead& head) {
  if (!head.etag.empty() && !head.etag.starts_with("W/")) return head.etag;
  return head.last_modified;
}

}  // namespace

// How an answer is taken: a first download takes any answer with a length; a retry only
// the rest of the same file (206) or the whole file again (200).
enum class Taking {
  First,    // nothing is held yet
  Rest,     // a range request for the bytes after those held
  Restart,  // a plain request that replaces what is held
};

// Streams one answer into the transfer's archive file, one progress event per chunk.
class TransferReceiver final : public http::ResponseReceiver {
 public:
  TransferReceiver(Transfer& transfer, const ProgressSink& on_progress, const FetchOptions& options, Taking taking)
      : transfer_(transfer), on_progress_(on_progress), options_(options), taking_(taking) {}

  Result<void> on_head(const http::ResponseHead& head) override {
    if (taking_ == Taking::First) return start_file(head);
    if (taking_ == Taking::Rest && head.status == 206) {
      // Other bytes, or bytes of another version of the file, are never stitched on.
      if (!range_continues(head.content_range, transfer_.written_, transfer_.total_) ||
          validator_of(head) != transfer_.validator_) {
        whole_wanted_ = true;
        return std::unexpected(Error::http("error decoding response body"));
      }
      return continue_file();
    }
    if (head.status == 200) return start_file(head);
    // An error page is not the archive: what is held stays as it was for another retry.
    return std::unexpected(
        Error::http("the server answered " + status_text(head.status) + " for url (" + transfer_.url_ + ")"));
  }

  Result<void> on_chunk(std::span<const std::byte> chunk) override {
    if (chunk.empty()) return {};
    // `written_` counts what reached the file even when a later write fails, so a retry knows
    // exactly where the archive ends.
    if (int failed = io::write_all(transfer_.file_->fd(), chunk, &transfer_.written_); failed != 0) {
      return std::unexpected(Error::io(failed));
    }
    emit({.total_size = transfer_.total_, .packets = std::min(transfer_.written_, transfer_.total_)});
    return {};
  }

  // The answer was a part that does not continue the file: the whole file is wanted.
  [[nodiscard]] bool whole_wanted() const { return whole_wanted_; }

 private:
  Result<void> check_room(std::uint64_t needed) {
    if (!options_.free_space || needed == 0) return {};
    const auto folder = temporary_folder();
    // A folder that cannot be asked fails soon enough when the file is created.
    const auto free = options_.free_space(folder);
    if (free && needed > *free) return std::unexpected(Error::io_message(no_room_message(folder, needed, *free)));
    return {};
  }

  Result<void> start_file(const http::ResponseHead& head) {
    // A first download does not look at the status: whatever comes with a length is taken as the archive.
    if (!head.content_length) return std::unexpected(Error::http("failed to get content length"));
    // Starting over reuses the transfer's own file, whose bytes make room as it is cut back.
    const bool reuse = transfer_.file_ && transfer_.file_->at_its_name();
    std::uint64_t freed = 0;
    if (reuse) {
      struct stat held {};
      if (::fstat(transfer_.file_->fd(), &held) == 0) freed = static_cast<std::uint64_t>(held.st_size);
    }
    const std::uint64_t needed = *head.content_length > freed ? *head.content_length - freed : 0;
    if (auto room = check_room(needed); !room) return room;
    if (reuse) {
      if (::ftruncate(transfer_.file_->fd(), 0) != 0 || ::lseek(transfer_.file_->fd(), 0, SEEK_SET) < 0) {
        return std::unexpected(Error::io(errno));
      }
    } else {
      // Whatever now sits at the old name is not ours: it is left alone.
      auto file = create_archive_file(temporary_folder());
      if (!file) return std::unexpected(std::move(file.error()));
      transfer_.file_.reset();
      transfer_.file_.emplace(std::move(*file));
    }
    transfer_.total_ = *head.content_length;
    transfer_.written_ = 0;
    transfer_.validator_ = validator_of(head);
    return {};
  }

  Result<void> continue_file() {
    if (auto room = check_room(transfer_.total_ - transfer_.written_); !room) return room;
    const int fd = transfer_.file_->fd();
    // Only bytes counted as written are kept; the rest follows them.
    if (::ftruncate(fd, static_cast<off_t>(transfer_.written_)) != 0 ||
        ::lseek(fd, static_cast<off_t>(transfer_.written_), SEEK_SET) < 0) {
      return std::unexpected(Error::io(errno));
    }
    return {};
  }

  // Progress is a courtesy to the window: a listener that fails (the window has
  // gone, say) does not stop the download.
  void emit(const DownloadPacket& packet) noexcept {
    if (!on_progress_) return;
    try {
      on_progress_(packet);
    } catch (...) {
    }
  }

  Transfer& transfer_;
  const ProgressSink& on_progress_;
  const FetchOptions& options_;
  Taking taking_;
  bool whole_wanted_ = false;
};

std::string archive_url(std::string_view base_url, std::uint8_t version) {
  std::string url(base_url);
  url += "/freeweekend/free-weekend-";
  // 99 is the code for build 38 without custom maps; no build is published as -99.
  url += version == 99 ? std::string("38_no_maps") : std::to_string(version);
  url += ".zip";
  return url;
}

std::filesystem::path temporary_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return (tmpdir && *tmpdir) ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
}

Result<ArchiveFile> create_archive_file(const std::filesystem::path& folder,
                                        const std::function<std::string()>& next_name) {
  // Taken names are skipped; this many in a row means something else is wrong.
  constexpr int attempts = 100;
  for (int i = 0; i < attempts; ++i) {
    std::filesystem::path path = folder / next_name();
    // O_EXCL refuses any existing entry, a symbolic link included, dangling or not.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(Error::io(errno));
    }
    ArchiveFile file(std::move(path), fd);
    if (!file.is_open()) return std::unexpected(Error::io(errno));
    // Exactly 0600 whatever the file-creation mask took away.
    if (::fchmod(fd, 0600) != 0) return std::unexpected(Error::io(errno));
    return file;
  }
  return std::unexpected(Error::io(EEXIST));
}

Result<ArchiveFile> create_archive_file(const std::filesystem::path& folder) {
  return create_archive_file(folder, random_archive_name);
}

Result<std::uint64_t> free_space(const std::filesystem::path& folder) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return std::unexpected(Error::io(errno));
  return static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
}

std::string no_room_message(const std::filesystem::path& folder, std::uint64_t needed, std::uint64_t free) {
  return "Not enough free space in " + folder.string() + " for the download: it needs " + size_text(needed) + ", " +
         size_text(free) + (free == 1 ? " is free" : " are free");
}

ArchiveFile::ArchiveFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) {
    fd_.reset();
    return;
  }
  device_ = info.st_dev;
  inode_ = info.st_ino;
}

bool ArchiveFile::reopen() {
  if (is_open()) return true;
  // No O_TRUNC: opening whatever else may sit at the name changes nothing in it.
  io::UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != device_ || info.st_ino != inode_) {
    return false;
  }
  fd_ = std::move(fd);
  return true;
}

bool ArchiveFile::at_its_name() const {
  struct stat named {};
  return is_open() && ::lstat(path_.c_str(), &named) == 0 && named.st_dev == device_ && named.st_ino == inode_;
}

Result<void> Transfer::run(const ProgressSink& on_progress, const FetchOptions& options) {
  // A held transfer's file was closed when it was put aside; a file that is no longer ours stays shut.
  if (file_ && !file_->is_open()) static_cast<void>(file_->reopen());
  // All bytes arrived before the failure: nothing is left to fetch.
  if (file_ && total_ > 0 && written_ >= total_ && file_still_there()) return {};
  // A client of its own for every attempt; nothing is shared between downloads.
  auto client = http::Client::create(options.client);
  if (!client) return std::unexpected(Error::http(client.error().message() + " for url (" + url_ + ")"));

  const bool resuming = file_ && written_ > 0 && !validator_.empty() && file_still_there();
  const Taking taking = !file_ ? Taking::First : resuming ? Taking::Rest : Taking::Restart;
  std::vector<std::string> headers;
  if (resuming) headers = {"Range: bytes=" + std::to_string(written_) + "-", "If-Range: " + validator_};
  TransferReceiver receiver(*this, on_progress, options, taking);
  auto fetched = client->get(url_, receiver, headers);
  if (!fetched && receiver.whole_wanted()) {
    // Some other part came back: ask for the whole file again, plainly.
    TransferReceiver whole(*this, on_progress, options, Taking::Restart);
    fetched = client->get(url_, whole);
  }
  if (!fetched) return fetched;
  if (!file_) return std::unexpected(Error::http("failed to get content length"));
  // A partial answer without a length holds the client to nothing: one that ends early
  // is a broken body, kept for another retry, not a finished archive.
  if (written_ < total_) return std::unexpected(Error::http("error decoding response body"));
  return {};
}

bool Transfer::file_still_there() const {
  // The extraction opens the archive by its name: bytes added to a file that was
  // removed or replaced meanwhile (a cleaner of the temporary folder, say) would be lost.
  struct stat held {};
  return file_->at_its_name() && ::fstat(file_->fd(), &held) == 0 &&
         static_cast<std::uint64_t>(held.st_size) >= written_;
}

Result<ArchiveFile> fetch_archive(const std::string& url, const ProgressSink& on_progress,
                                  const http::ClientOptions& client_options) {
  Transfer transfer(url);
  if (auto fetched = transfer.run(on_progress, {.client = client_options}); !fetched) {
    return std::unexpected(std::move(fetched.error()));
  }
  return std::move(*transfer.file());
}

void FailedDownloads::keep(const std::string& key, std::unique_ptr<Transfer> transfer) {
  std::lock_guard lock(mutex_);
  transfers_[key] = std::move(transfer);
}

std::unique_ptr<Transfer> FailedDownloads::take(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = transfers_.find(key);
  if (found == transfers_.end()) return nullptr;
  auto transfer = std::move(found->second);
  transfers_.erase(found);
  return transfer;
}

bool FailedDownloads::holds(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return transfers_.contains(key);
}

FailedDownloads& failed_downloads() {
  static FailedDownloads downloads;
  return downloads;
}

std::shared_ptr<RunningDownload> RunningDownloads::start(const std::string& key) {
  auto download = std::make_shared<RunningDownload>();
  std::lock_guard lock(mutex_);
  downloads_[key] = download;
  return download;
}

bool RunningDownloads::begin_extraction(RunningDownload& download) {
  std::lock_guard lock(mutex_);
  if (download.stop.load()) return false;
  download.extracting = true;
  return true;
}

void RunningDownloads::finish(const std::string& key, const std::shared_ptr<RunningDownload>& download) {
  std::lock_guard lock(mutex_);
  const auto found = downloads_.find(key);
  if (found != downloads_.end() && found->second == download) downloads_.erase(found);
}

bool RunningDownloads::cancel(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = downloads_.find(key);
  if (found == downloads_.end() || found->second->extracting) return false;
  found->second->stop.store(true);
  return true;
}

RunningDownloads& running_downloads() {
  static RunningDownloads downloads;
  return downloads;
}

std::string retry_key(const Instance& instance) { return std::to_string(instance.version) + ":" + instance.path; }

namespace {

// The system would cut the target at a NUL and extract into another folder.
Result<void> check_target(const Instance& instance) {
  if (instance.path.find('\0') != std::string::npos) {
    return std::unexpected(Error::io_message("file name contained an unexpected NUL byte"));
  }
  return {};
}

Result<void> fetch_and_install(std::unique_ptr<Transfer> transfer, const Instance& instance,
                               const ProgressSink& on_progress, const DownloadOptions& options) {
  const std::string key = retry_key(instance);
  const std::shared_ptr<RunningDownload> running = options.running ? options.running->start(key) : nullptr;
  struct Finish {
    RunningDownloads* downloads;
    const std::string& key;
    const std::shared_ptr<RunningDownload>& running;
    ~Finish() {
      if (downloads) downloads->finish(key, running);
    }
  } finish{options.running, key, running};

  FetchOptions fetch{.client = options.client, .free_space = options.free_space};
  if (running) fetch.client.stop = &running->stop;
  auto fetched = transfer->run(on_progress, fetch);
  // A cancel that came after the last byte still wins: the user asked before extraction began.
  if (fetched && running && !options.running->begin_extraction(*running)) {
    fetched = std::unexpected(Error::http(http::stopped_message));
  }
  if (!fetched) {
    // Failed before extraction: a retry can take it from here. The file is closed meanwhile.
    if (transfer->file()) transfer->file()->close();
    if (options.failed) options.failed->keep(key, std::move(transfer));
    return fetched;
  }
  // The writing handle stays open through the extraction; every chunk is already on disk.
  return install_archive(transfer->file()->path(), instance.path);
}

}  // namespace

Result<void> download_instance(const Instance& instance, const ProgressSink& on_progress,
                               const DownloadOptions& options) {
  if (auto target = check_target(instance); !target) return target;
  // A new download of the same instance replaces whatever an earlier one left.
  if (options.failed) options.failed->take(retry_key(instance));
  return fetch_and_install(std::make_unique<Transfer>(archive_url(options.base_url, instance.version)), instance,
                           on_progress, options);
}

Result<void> retry_download(const Instance& instance, const ProgressSink& on_progress,
                            const DownloadOptions& options) {
  if (auto target = check_target(instance); !target) return target;
  const std::string url = archive_url(options.base_url, instance.version);
  std::unique_ptr<Transfer> transfer = options.failed ? options.failed->take(retry_key(instance)) : nullptr;
  if (!transfer || transfer->url() != url) transfer = std::make_unique<Transfer>(url);
  return fetch_and_install(std::move(transfer), instance, on_progress, options);
}

}  // namespace download
}  // namespace vorn
