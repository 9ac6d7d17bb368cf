/*
 * Checks the store's file reader and writer against real files in a temporary home. read_text_file
 * refuses a file that is missing, not valid UTF-8, a directory, a FIFO or larger than
 * max_file_size, each with its own message, while read_text_file_if_present gives an empty
 * optional only for a missing file. replace_file is checked to write through a symbolic link, keep
 * the target's mode and leave no temporary file. It must also leave the old content in place when
 * the folder is missing, the text is too large or the folder is read-only.
 */
#include "store/store_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using vorn::test::read_file;
using vorn::test::TempHome;
using vorn::test::write_file;

TEST(StoreFile, ReadRefusesWhatIsNotASmallUtf8File) {
  TempHome home;
  const std::string root = home.root();
  write_file(root + "/good", "caf\xc3\xa9");
  write_file(root + "/latin1", "caf\xe9");
  fs::create_directory(root + "/folder");
  ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
  // Sparse: its size is over the limit without taking the disk.
  write_file(root + "/huge", "");
  // Truncating past the end grows the file to max_file_size + 1 bytes, one over the limit, so only
  // the size check can refuse it.
  ASSERT_EQ(::truncate((root + "/huge").c_str(), static_cast<off_t>(vorn::store::max_file_size + 1)), 0);

  // The messages are compared exactly. OS failures carry the system text with the errno in
  // parentheses, while the FIFO and size refusals name the path.
  const std::pair<std::string, std::string> refused[] = {
      {root + "/missing", "No such file or directory (os error 2)"},
      {root + "/latin1", "stream did not contain valid UTF-8"},
      {root + "/folder", "Is a directory (os error 21)"},
      {root + "/fifo", root + "/fifo is not a regular file"},
      {root + "/huge", root + "/huge is larger than 64 MiB"},
  };
  for (const auto& [path, message] : refused) {
    auto text = vorn::store::read_text_file(path);
    ASSERT_FALSE(text) << path;
    EXPECT_EQ(text.error().message(), message);
  }
  EXPECT_EQ(vorn::store::read_text_file(root + "/good").value(), "caf\xc3\xa9");

  // Only a missing file is no error for the optional reader.
  auto absent = vorn::store::read_text_file_if_present(root + "/missing");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  EXPECT_EQ(vorn::store::read_text_file_if_present(root + "/good").value(), "caf\xc3\xa9");
  EXPECT_FALSE(vorn::store::read_text_file_if_present(root + "/latin1"));
  EXPECT_FALSE(vorn::store::read_text_file_if_present(root + "/folder"));
}

TEST(StoreFile, ReplaceKeepsLinkAndModeAndLeavesNoTemporaryFile) {
  TempHome home;
  const std::string folder = home.root() + "/store";
  const std::string real = home.root() + "/real";
  fs::create_directories(folder);
  fs::create_directories(real);
  write_file(real + "/data.json", "old");
  ::chmod((real + "/data.json").c_str(), 0600);
  // The store path is a link into another folder, so replace_file must write through to the target
  // rather than swap the link for a plain file.
  fs::create_symlink(real + "/data.json", folder + "/data.json");

  ASSERT_TRUE(vorn::store::replace_file(folder + "/data.json", "new text"));
  EXPECT_TRUE(fs::is_symlink(folder + "/data.json"));
  EXPECT_EQ(read_file(real + "/data.json"), "new text");
  // Masking with perms::all drops the bits that are not permissions, so only the 0600 set on the
  // target is compared.
  EXPECT_EQ(fs::status(real + "/data.json").permissions() & fs::perms::all, fs::perms(0600));

  ASSERT_TRUE(vorn::store::replace_file(folder + "/fresh.json", ""));
  EXPECT_EQ(read_file(folder + "/fresh.json"), "");
  std::size_t entries = 0;
  // Any temporary left by either write would push the count of entries in the two folders above
  // three.
  for (const auto& dir : {folder, real}) entries += std::distance(fs::directory_iterator(dir), {});
  EXPECT_EQ(entries, 3u);  // the link, its target and the fresh file: no temporary file left
}

TEST(StoreFile, ReplaceFailsWithoutTouchingTheOldFile) {
  TempHome home;
  const std::string folder = home.root() + "/store";
  fs::create_directories(folder);
  write_file(folder + "/data.json", "old");
  // The parent folder does not exist, so the write fails with the OS error instead of creating
  // folders.
  auto missing = vorn::store::replace_file(home.root() + "/nowhere/data.json", "new");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

  // A text the next read would refuse is never written.
  auto huge = vorn::store::replace_file(folder + "/data.json", std::string(vorn::store::max_file_size + 1, 'x'));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), folder + "/data.json is larger than 64 MiB");
  EXPECT_EQ(read_file(folder + "/data.json"), "old");

  ::chmod(folder.c_str(), 0555);
  // A process that can still write into a 0555 folder, such as one run as root, cannot get the
  // refusal, so the rest of the test is skipped.
  if (::access(folder.c_str(), W_OK) == 0) GTEST_SKIP() << "running with the right to write anywhere";
  auto replaced = vorn::store::replace_file(folder + "/data.json", "new");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message(), "Permission denied (os error 13)");
  // The refused write left the old content whole.
  EXPECT_EQ(read_file(folder + "/data.json"), "old");
}

}  // namespace
