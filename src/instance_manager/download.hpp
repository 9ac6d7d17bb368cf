#pragma once

// Downloading a build and installing it: the flow of the download commands, over the parts
// in download/ (the address, the archive file, the transfer with its resume rules, and the
// downloads held and under way). Open to tests and benchmarks: the commands themselves
// always use the build-time asset server and the system's certificates.

#include <filesystem>
#include <optional>
#include <string>

#include "error.hpp"
#include "http/client.hpp"
#include "instance_manager/download/address.hpp"
#include "instance_manager/download/archive_file.hpp"
#include "instance_manager/download/held.hpp"
#include "instance_manager/download/transfer.hpp"
#include "instance_manager/instance_manager.hpp"

namespace vorn::download {

struct DownloadOptions {
  std::string base_url;
  http::ClientOptions client;
  FreeSpace free_space = download::free_space;
  // Where a failed download is kept for a retry; null: nowhere.
  FailedDownloads* failed = nullptr;
  // Where a download can be found to cancel it; null: it cannot be.
  RunningDownloads* running = nullptr;
  // The base folder under which an install records what it put down (its manifest); none:
  // nothing is recorded.
  std::optional<std::filesystem::path> manifest_base = std::nullopt;
};

// download_instance with the asset server and client settings given.
Result<void> download_instance(const Instance& instance, const ProgressSink& on_progress,
                               const DownloadOptions& options);

// Continues the download of `instance` that failed before (see Transfer), or starts
// it over when none is held; then installs it like download_instance.
Result<void> retry_download(const Instance& instance, const ProgressSink& on_progress,
                            const DownloadOptions& options);

}  // namespace vorn::download
