#pragma once

// A small game build for the care tests: its archive, an instance installed from it, and
// the manifest that install records.

#include <filesystem>
#include <string>

#include "instance_care/manifest.hpp"
#include "unit/zip/support.hpp"

namespace care_test {

namespace fs = std::filesystem;
using vorn::zip::test::TempDir;

// Files of the build, by relative path: what each holds.
std::string build_file(const std::string& path, unsigned edition = 1);

// The archive of the build: an executable stored without execute bits, data files in
// folders (one of 1.5 MiB, read in several pieces), a link and an empty folder. Another
// `edition` changes one data file, as a build published anew would.
std::string build_archive(unsigned edition = 1);

// Writes the archive to `archive` and installs it into `target` as a download does; the
// manifest of that install.
vorn::care::Manifest install(const fs::path& archive, const fs::path& target, unsigned edition = 1);

// Every path beneath `root` with its kind, bits and content or link target.
std::string snapshot(const fs::path& root);

}  // namespace care_test
