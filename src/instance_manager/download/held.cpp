/*
 * Two process-wide registries keyed by retry_key, each behind its own mutex: FailedDownloads owns
 * transfers set aside for a retry, and RunningDownloads shares a stop flag with each download
 * under way. begin_extraction and cancel take the same lock, so exactly one of them wins.
 */
#include "instance_manager/download/held.hpp"

namespace vorn::download {

void FailedDownloads::keep(const std::string& key, std::unique_ptr<Transfer> transfer) {
  std::lock_guard lock(mutex_);
  // A transfer already held under the key is replaced and destroyed.
  transfers_[key] = std::move(transfer);
}

std::unique_ptr<Transfer> FailedDownloads::take(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = transfers_.find(key);
  if (found == transfers_.end()) return nullptr;
  auto transfer = std::move(found->second);
  // Removed on take, so a second take of the same key returns null.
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
  // A second start under the same key replaces the entry, and the earlier download's finish then
  // leaves the newer one in place.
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

// Build 38 at "/games/a" gives "38:/games/a".
std::string retry_key(const Instance& instance) { return std::to_string(instance.version) + ":" + instance.path; }

}  // namespace vorn::download
