#pragma once

// Downloads the process holds on to: the ones under way, so that they can be cancelled,
// and the ones that failed before extraction, so that a retry can continue them.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "instance_manager/download/transfer.hpp"
#include "records/instance.hpp"

namespace vorn::download {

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

}  // namespace vorn::download
