#include "instance_manager/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <random>

#include "build_config.hpp"

namespace vorn {

std::string to_json(const DownloadPacket& packet) {
  return "{\"totalSize\":" + std::to_string(packet.total_size) + ",\"packets\":" + std::to_string(packet.packets) + "}";
}

Result<void> download_instance(const Instance& instance, const ProgressSink& on_progress) {
  return download::download_instance(instance, on_progress, {.base_url = build_config::asset_base_url, .client = {}});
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

Result<void> write_all(int fd, std::span<const std::byte> data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::io(errno));
    }
    data = data.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

// Streams the final answer into the archive file, one progress event per chunk.
class ArchiveReceiver final : public http::ResponseReceiver {
 public:
  explicit ArchiveReceiver(const ProgressSink& on_progress) : on_progress_(on_progress) {}

  Result<void> on_head(const http::ResponseHead& head) override {
    // The status is not looked at: whatever comes with a length is taken as the archive.
    if (!head.content_length) return std::unexpected(Error::http("failed to get content length"));
    total_ = *head.content_length;
    auto file = create_archive_file(temporary_folder());
    if (!file) return std::unexpected(std::move(file.error()));
    file_.emplace(std::move(*file));
    return {};
  }

  Result<void> on_chunk(std::span<const std::byte> chunk) override {
    if (chunk.empty()) return {};
    if (auto written = write_all(file_->fd(), chunk); !written) return written;
    so_far_ = std::min(so_far_ + chunk.size(), total_);
    emit({.total_size = total_, .packets = so_far_});
    return {};
  }

  std::optional<ArchiveFile>& file() { return file_; }

 private:
  // Progress is a courtesy to the window: a listener that fails (the window has
  // gone, say) does not stop the download.
  void emit(const DownloadPacket& packet) noexcept {
    if (!on_progress_) return;
    try {
      on_progress_(packet);
    } catch (...) {
    }
  }

  const ProgressSink& on_progress_;
  std::uint64_t total_ = 0;
  std::uint64_t so_far_ = 0;
  std::optional<ArchiveFile> file_;
};

}  // namespace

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

ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) ::close(fd_);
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
    // Exactly 0600 whatever the file-creation mask took away.
    if (::fchmod(fd, 0600) != 0) return std::unexpected(Error::io(errno));
    return file;
  }
  return std::unexpected(Error::io(EEXIST));
}

Result<ArchiveFile> create_archive_file(const std::filesystem::path& folder) {
  return create_archive_file(folder, random_archive_name);
}

Result<ArchiveFile> fetch_archive(const std::string& url, const ProgressSink& on_progress,
                                  const http::ClientOptions& client_options) {
  // A client of its own for every download; nothing is shared between downloads.
  auto client = http::Client::create(client_options);
  if (!client) return std::unexpected(Error::http(client.error().message() + " for url (" + url + ")"));
  ArchiveReceiver receiver(on_progress);
  if (auto fetched = client->get(url, receiver); !fetched) return std::unexpected(std::move(fetched.error()));
  if (!receiver.file()) return std::unexpected(Error::http("failed to get content length"));
  return std::move(*receiver.file());
}

Result<void> download_instance(const Instance& instance, const ProgressSink& on_progress,
                               const DownloadOptions& options) {
  // The system would cut the target at the NUL and extract into another folder.
  if (instance.path.find('\0') != std::string::npos) {
    return std::unexpected(Error::io_message("file name contained an unexpected NUL byte"));
  }
  auto archive = fetch_archive(archive_url(options.base_url, instance.version), on_progress, options.client);
  if (!archive) return std::unexpected(std::move(archive.error()));
  // The writing handle stays open through the extraction; every chunk is already on disk.
  return install_archive(archive->path(), instance.path);
}

}  // namespace download
}  // namespace vorn
