// Downloading a build and installing it, first time or on a retry.
#include "instance_manager/download.hpp"

#include <cstdio>
#include <memory>

#include "build_config.hpp"
#include "instance_care/manifest.hpp"
#include "settings/settings.hpp"

namespace vorn {

std::string to_json(const DownloadPacket& packet) {
  return "{\"totalSize\":" + std::to_string(packet.total_size) + ",\"packets\":" + std::to_string(packet.packets) + "}";
}

namespace {

download::DownloadOptions command_options() {
  download::DownloadOptions options{.base_url = build_config::asset_base_url,
                                    .client = {},
                                    .failed = &download::failed_downloads(),
                                    .running = &download::running_downloads()};
  // Without a base folder the game still installs; it only cannot be verified later.
  if (auto base = get_base_dir()) options.manifest_base = std::move(*base);
  return options;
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

// The system would cut the target at a NUL and extract into another folder.
Result<void> check_target(const Instance& instance) {
  if (instance.path.find('\0') != std::string::npos) {
    return std::unexpected(Error::io_message("file name contained an unexpected NUL byte"));
  }
  return {};
}

// What the archive put down, so that Verify and Repair can check against it later.
Result<void> record_manifest(const std::filesystem::path& base, const Transfer& transfer, const Instance& instance) {
  auto entries = care::entries_of_archive(transfer.file()->path());
  if (!entries) return std::unexpected(entries.error());
  return care::write_manifest(base, {.instance_path = instance.path,
                                     .version = instance.version,
                                     .url = transfer.url(),
                                     .validator = transfer.validator(),
                                     .archive = transfer.file()->path().string(),
                                     .entries = std::move(*entries)});
}

// The record is a help for later, never a reason for the install to fail.
void report(const Result<void>& result, const Instance& instance) {
  if (result) return;
  std::fprintf(stderr, "Could not record the installed files of %s: %s\n", instance.path.c_str(),
               result.error().message().c_str());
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
  // The folder's content is about to change: a record of an earlier install there no longer holds.
  if (options.manifest_base) report(care::forget_manifest(*options.manifest_base, instance.path), instance);
  // The writing handle stays open through the extraction; every chunk is already on disk.
  auto installed = install_archive(transfer->file()->path(), instance.path);
  if (installed && options.manifest_base) report(record_manifest(*options.manifest_base, *transfer, instance), instance);
  return installed;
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
