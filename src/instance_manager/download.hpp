#pragma once

// Pieces of the instance download, open to tests and benchmarks: the command
// itself always uses the build-time asset server and the system's certificates.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "error.hpp"
#include "http/client.hpp"
#include "instance_manager/instance_manager.hpp"

namespace vorn::download {

// The build archive's address for `version` (99 is build 38 without custom maps).
std::string archive_url(std::string_view base_url, std::uint8_t version);

// TMPDIR when set and not empty, otherwise /tmp.
std::filesystem::path temporary_folder();

// A downloaded (or partly downloaded) archive: the file is never removed, only closed.
class ArchiveFile {
 public:
  ArchiveFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  ArchiveFile(ArchiveFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
  ArchiveFile& operator=(ArchiveFile&&) = delete;
  ArchiveFile(const ArchiveFile&) = delete;
  ~ArchiveFile();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] int fd() const { return fd_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Creates a new file for writing, bits 0600, in `folder`, trying the names that
// `next_name` gives until one is free. Whatever already sits at a name (file,
// link, dangling link) is skipped, never opened or followed.
Result<ArchiveFile> create_archive_file(const std::filesystem::path& folder,
                                        const std::function<std::string()>& next_name);
// The same with fresh random names.
Result<ArchiveFile> create_archive_file(const std::filesystem::path& folder);

// GETs `url` into a new archive file in the temporary folder, reporting each chunk.
Result<ArchiveFile> fetch_archive(const std::string& url, const ProgressSink& on_progress,
                                  const http::ClientOptions& client_options);

struct DownloadOptions {
  std::string base_url;
  http::ClientOptions client;
};

// download_instance with the asset server and client settings given.
Result<void> download_instance(const Instance& instance, const ProgressSink& on_progress,
                               const DownloadOptions& options);

}  // namespace vorn::download
