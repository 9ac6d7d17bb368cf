/*
 * Builds one small game build and installs it for the care tests. build_file gives each entry's
 * bytes, and build_archive packs them into a ZIP image with fixed modes, a link and an empty
 * folder. install writes that image, extracts it with the launcher's installer, and returns a
 * manifest whose entries are read back from the same archive. snapshot turns a tree into sorted
 * text, so a test can compare a whole folder before and after an operation with one string
 * equality.
 */
#include "care_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "instance_manager/instance_manager.hpp"

namespace care_test {

using vorn::zip::test::ZipWriter;

// Any path not listed gives an empty string. Tests call this again to get a file's expected bytes,
// for example to flip one byte or to put a perfect copy outside the instance.
std::string build_file(const std::string& path, unsigned edition) {
  if (path == "subrosa.x64") return "#!/bin/sh\necho game\n";
  if (path == "data/big.pak") return vorn::zip::test::sample_data(1'500'000, 7);
  if (path == "data/sounds.pak") return vorn::zip::test::random_data(200'000, 8);
  // Only this file depends on the edition: edition 1 holds "map one 1" and edition 2 holds "map
  // one 2", so two editions differ in this single file.
  if (path == "maps/one.map") return "map one " + std::to_string(edition);
  if (path == "maps/deep/two.map") return vorn::zip::test::sample_data(30'000, 9);
  if (path == "readme.txt") return "read me";
  return {};
}

std::string build_archive(unsigned edition) {
  ZipWriter writer;
  // Modes are full st_mode values: 0100644 is a regular file with rw-r--r--, so the game is stored
  // without execute bits.
  writer.add(ZipWriter::file("subrosa.x64", build_file("subrosa.x64"), 8, 0100644));
  writer.add(ZipWriter::folder("data/"));
  writer.add(ZipWriter::file("data/big.pak", build_file("data/big.pak"), 8, 0100644));
  writer.add(ZipWriter::file("data/sounds.pak", build_file("data/sounds.pak"), 0, 0100600));
  writer.add(ZipWriter::file("maps/one.map", build_file("maps/one.map", edition), 8, 0100644));
  writer.add(ZipWriter::file("maps/deep/two.map", build_file("maps/deep/two.map"), 8));
  writer.add(ZipWriter::file("readme.txt", build_file("readme.txt"), 8, 0100444));
  writer.add(ZipWriter::symlink("latest.map", "maps/one.map"));
  writer.add(ZipWriter::folder("saves/"));
  return writer.finish();
}

vorn::care::Manifest install(const fs::path& archive, const fs::path& target, unsigned edition) {
  vorn::zip::test::write_file(archive, build_archive(edition));
  auto installed = vorn::install_archive(archive, target.string());
  EXPECT_TRUE(installed) << installed.error().message();
  auto entries = vorn::care::entries_of_archive(archive);
  EXPECT_TRUE(entries) << entries.error().message();
  return {.instance_path = target.string(),
          .version = 38,
          .url = "",
          .validator = "",
          .archive = archive.string(),
          .entries = entries ? *entries : std::vector<vorn::care::ManifestEntry>{}};
}

std::string snapshot(const fs::path& root) {
  std::vector<std::string> lines;
  if (!fs::exists(fs::symlink_status(root))) return "(missing)";
  // Directory links are listed but not entered, because the iterator follows them only with
  // follow_directory_symlink.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    std::ostringstream line;
    line << fs::relative(p, root).string() << " " << std::oct << vorn::zip::test::mode_of(p) << " ";
    if (it->is_symlink()) {
      line << "link:" << fs::read_symlink(p).string();
    } else if (it->is_directory()) {
      line << "dir";
    } else if (it->is_regular_file()) {
      const std::string content = vorn::zip::test::read_file(p);
      // std::dec undoes the std::oct set for the mode, so the size is decimal, and the CRC is then
      // printed in hex.
      line << "file:" << std::dec << content.size() << ":" << std::hex << vorn::zip::test::crc_of(content);
    } else {
      line << "special";  // never opened: a FIFO would block the reader
    }
    lines.push_back(line.str());
  }
  // Sorting removes any dependence on the order of directory iteration.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace care_test
