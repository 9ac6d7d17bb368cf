// Installing a downloaded build: extraction followed by making the game runnable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "instance_manager/instance_manager.hpp"
#include "support.hpp"

namespace vorn::zip::test {
namespace {

// Writes each file under dir/src with its mode, then zips the tree from inside src so names are
// relative; -X leaves out extra attribute fields, so only the recorded mode and the contents reach
// the archive.
fs::path zip_tree(const TempDir& dir, const std::vector<std::pair<std::string, mode_t>>& files) {
  for (const auto& [name, mode] : files) write_file(dir / "src" / name, "content of " + name, mode);
  run_ok({"zip", "-q", "-r", "-X", (dir / "build.zip").string(), "."}, dir / "src");
  return dir / "build.zip";
}

TEST(InstallArchive, ExecutableEndsWithExactly0775WhateverTheArchiveRecorded) {
  // Modes with and without execute bits and with and without group or other bits; each case gets a
  // fresh folder.
  for (const mode_t recorded : {0644, 0600, 0777, 0700}) {
    TempDir dir;
    const fs::path archive = zip_tree(dir, {{"subrosa.x64", recorded}, {"data/a.pak", 0644}});
    // A 077 umask clears group and other bits on anything created normally, so 0775 can only come
    // from an explicit mode; the old mask is restored before the first assertion, which may return
    // early.
    const mode_t old = ::umask(077);
    const auto result = install_archive(archive, (dir / "instances/Weekend").string());
    ::umask(old);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(mode_of(dir / "instances/Weekend/subrosa.x64"), 0775U) << std::oct << recorded;
    EXPECT_EQ(read_file(dir / "instances/Weekend/data/a.pak"), "content of data/a.pak");
    EXPECT_TRUE(fs::exists(archive));  // the download stays where it was
  }
}

TEST(InstallArchive, BuildInsideATopFolderFailsAtTheExecutableAndKeepsTheFiles) {
  TempDir dir;
  // The executable sits under build/, so no top-level subrosa.x64 exists; extraction has already
  // run, and the nested copy keeps its archived 0755.
  const fs::path archive = zip_tree(dir, {{"build/subrosa.x64", 0755}, {"build/data/a.pak", 0644}});
  const auto result = install_archive(archive, (dir / "out").string());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), Error::Kind::Io);
  EXPECT_EQ(result.error().message(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_file(dir / "out/build/data/a.pak"), "content of build/data/a.pak");
  EXPECT_EQ(mode_of(dir / "out/build/subrosa.x64"), 0755U);
}

TEST(InstallArchive, EmptyArchiveFailsAtTheExecutable) {
  TempDir dir;
  // Python writes an archive with no entries, so nothing is extracted and the instance folder is
  // never created.
  run_ok({"python3", "-c", "import zipfile; zipfile.ZipFile('e.zip', 'w').close()"}, dir.path());
  const auto result = install_archive(dir / "e.zip", (dir / "out").string());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Error::io(ENOENT));
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(InstallArchive, ReaderFailuresAreArchiveErrorsWithTheirPrefix) {
  struct Case {
    std::string body;  // empty: no archive file at all
    std::string message;
  };
  const std::vector<Case> cases{
      {"", "i/o error: No such file or directory (os error 2)"},
      {"<html>502 Bad Gateway</html>", "invalid Zip archive: Could not find EOCD"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // An empty body means no file at all, so opening fails with ENOENT; the HTML body exists but
    // has no end record for the reader to find.
    if (!c.body.empty()) write_file(dir / "a.zip", c.body);
    const auto result = install_archive(dir / "a.zip", (dir / "out").string());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), Error::archive(c.message));
  }
}

TEST(InstallArchive, ExecutableLinkedInsideTheFolderIsFollowed) {
  TempDir dir;
  write_file(dir / "src/bin/game", "elf", 0644);
  fs::create_symlink("bin/game", dir / "src/subrosa.x64");
  // -y stores subrosa.x64 as a link to bin/game instead of a copy of its contents.
  run_ok({"zip", "-q", "-r", "-y", "-X", (dir / "a.zip").string(), "."}, dir / "src");
  const auto result = install_archive(dir / "a.zip", (dir / "out").string());
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(mode_of(dir / "out/bin/game"), 0775U);
}

// The bits are set through the executable's own handle; a link that leads out of
// the instance folder must not carry the change to a file elsewhere.
TEST(InstallArchive, ExecutableLinkedOutsideTheFolderIsNotChanged) {
  TempDir dir;
  write_file(dir / "victim", "mine", 0600);
  write_file(dir / "src/readme", "r");
  // An absolute link to a file outside both src and the instance folder; installing must fail and
  // leave its 0600 as it was.
  fs::create_symlink(dir / "victim", dir / "src/subrosa.x64");
  run_ok({"zip", "-q", "-r", "-y", "-X", (dir / "a.zip").string(), "."}, dir / "src");
  const auto result = install_archive(dir / "a.zip", (dir / "out").string());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), Error::Kind::Io);
  EXPECT_EQ(mode_of(dir / "victim"), 0600U);
}

}  // namespace
}  // namespace vorn::zip::test
