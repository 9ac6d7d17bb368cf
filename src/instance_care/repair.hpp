#pragma once

// Mending an installed instance: the files Verify named are written again from the build the
// instance was installed from, each to a new file renamed into place. The archive left in the
// temporary folder is used when it still holds exactly that build; otherwise the build is
// fetched again through the download's transfer (with its progress, stop and resume).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "http/client.hpp"
#include "instance_care/manifest.hpp"
#include "instance_manager/download/held.hpp"

namespace vorn::care {

struct RepairProgress {
  enum class Phase : std::uint8_t { Download, Write };
  Phase phase = Phase::Download;
  std::uint64_t done = 0;   // bytes
  std::uint64_t total = 0;  // bytes
};

struct RepairOptions {
  std::string base_url;
  // Its `stop` flag, when set, stops the fetch; the same flag stops the writing between files.
  http::ClientOptions client;
  // Where a fetch that failed part-way waits for the next repair of the same instance; null: nowhere.
  download::FailedDownloads* held = nullptr;
  std::function<void(const RepairProgress&)> progress;
};

struct RepairReport {
  std::uint64_t written = 0;      // files written
  std::filesystem::path archive;  // the archive the files came from
};

inline constexpr std::string_view kBuildChanged = "The build on the server changed since this instance was installed";
inline constexpr std::string_view kRepairCancelled = "repair cancelled";

// Writes again the files and links named in `names` (paths as Verify reported them) into the
// instance folder at `instance_path`. Refuses before writing anything when a name is not a
// file or link of the manifest, or when the build to be had no longer matches the manifest
// (kBuildChanged). The first failure stops it; files written before stay.
Result<RepairReport> repair_instance(const std::string& instance_path, const Manifest& manifest,
                                     const std::vector<std::string>& names, const RepairOptions& options);

}  // namespace vorn::care
