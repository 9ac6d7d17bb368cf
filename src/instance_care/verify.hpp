#pragma once

// Checking an installed instance's files against its manifest: each listed file is read once
// and its size and CRC-32 compared (and the executable bit of the game), links are never
// followed, and files the player added are counted, never judged.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "instance_care/manifest.hpp"

namespace vorn::care {

enum class Problem : std::uint8_t {
  Missing,        // nothing at its place (or no folder to hold it)
  Changed,        // another size or other content
  NotAFile,       // a link, folder or special file where the build had a file (or the reverse)
  Unreadable,     // there, but it could not be read
  NotExecutable,  // the game executable lost its execute bit
};
std::string_view problem_name(Problem problem);

struct Damage {
  std::string path;
  Problem problem = Problem::Changed;
  friend bool operator==(const Damage&, const Damage&) = default;
};

struct VerifyReport {
  std::uint64_t files = 0;      // files (and links) of the build that were checked
  std::uint64_t bytes = 0;      // their size in the build
  std::uint64_t added = 0;      // files the player added, not judged
  std::vector<Damage> damaged;  // in manifest order
};

struct VerifyProgress {
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
};

struct VerifyOptions {
  // Set from another thread to stop: the verify then fails with kVerifyCancelled.
  const std::atomic<bool>* stop = nullptr;
  // Called after each file and each piece read of a large one, on the verifying thread.
  std::function<void(const VerifyProgress&)> progress;
};

inline constexpr std::string_view kVerifyCancelled = "verify cancelled";

// Verifies the instance folder at `instance_path` against `manifest`. Fails only when the
// folder cannot be opened or the verify was cancelled; every file's own trouble is a Damage.
Result<VerifyReport> verify_instance(const std::string& instance_path, const Manifest& manifest,
                                     const VerifyOptions& options = {});

}  // namespace vorn::care
