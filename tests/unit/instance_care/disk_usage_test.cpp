// Size on disk against du on the same trees: allocated blocks, hard links once, links never
// followed, one file system.
#include "instance_care/disk_usage.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "care_support.hpp"
#include "unit/download/support.hpp"

namespace care_test {
namespace {

using vorn::zip::test::random_data;
using vorn::zip::test::write_file;

// du's figure in bytes, staying on one file system as the launcher does.
std::uint64_t du_bytes(const fs::path& path) {
  // -s gives one total, -x stays on the file system of path, and -B1 counts in bytes. stoull reads
  // the leading number and stops at the tab before the path. A failed run records a failure and
  // yields 0.
  auto out = download_test::run_capture({"/usr/bin/du", "-s", "-x", "-B1", path.string()});
  EXPECT_TRUE(out);
  return out ? std::stoull(*out) : 0;
}

// make fills root and may put files in outside, a sibling folder whose content must never be
// counted.
struct Tree {
  const char* name;
  std::function<void(const fs::path& root, const fs::path& outside)> make;
};

// Makes gtest print a parameter by its name instead of its raw bytes.
void PrintTo(const Tree& t, std::ostream* os) { *os << t.name; }

class SizeOnDisk : public ::testing::TestWithParam<Tree> {};

TEST_P(SizeOnDisk, IsWhatDuCounts) {
  TempDir dir;
  const fs::path root = dir / "instance";
  fs::create_directories(root);
  fs::create_directories(dir / "outside");
  GetParam().make(root, dir / "outside");
  auto size = vorn::care::disk_usage(root.string());
  ASSERT_TRUE(size) << size.error().message();
  EXPECT_EQ(*size, du_bytes(root));
  // The root folder's own blocks count even when little else does, so zero would mean nothing was
  // measured.
  EXPECT_GT(*size, 0U);
}

const Tree trees[] = {
    {"files in nested folders",
     [](const fs::path& root, const fs::path&) {
       for (int i = 0; i < 30; ++i) {
         // i % 4 and i % 3 spread the 30 files over the folders. For example, i = 29 gives
         // d1/e2/29.dat of 29,001 bytes, and i = 0 gives a 1-byte file in d0/e0.
         write_file(root / ("d" + std::to_string(i % 4)) / ("e" + std::to_string(i % 3)) / (std::to_string(i) + ".dat"),
                    random_data(1000 * i + 1, i));
       }
       fs::create_directories(root / "empty/deeper");
     }},
    {"hard links counted once, inside and across folders",
     [](const fs::path& root, const fs::path&) {
       write_file(root / "data/a.pak", random_data(300'000, 1));
       // Three names for one 300,000-byte file, two in one folder and one in another; its blocks
       // must be counted once.
       fs::create_hard_link(root / "data/a.pak", root / "data/a2.pak");
       fs::create_directories(root / "other");
       fs::create_hard_link(root / "data/a.pak", root / "other/a3.pak");
       write_file(root / "b.txt", "b");
     }},
    {"links never followed",
     [](const fs::path& root, const fs::path& outside) {
       // These 2,000,000 bytes are reachable only through links, so following any link would push
       // the total far above du's.
       write_file(outside / "huge.bin", random_data(2'000'000, 2));
       fs::create_directories(outside / "folder");
       write_file(outside / "folder/inner.bin", random_data(500'000, 3));
       fs::create_symlink(outside / "huge.bin", root / "to-file");
       fs::create_directory_symlink(outside / "folder", root / "to-folder");
       fs::create_symlink("dangling", root / "dangling");
       // A link's own name is long enough to take a block on some file systems.
       fs::create_symlink(std::string(300, 'x'), root / "long-link");
       write_file(root / "own.txt", "own");
     }},
    {"a sparse file counts what is allocated",
     [](const fs::path& root, const fs::path&) {
       const int fd = ::open((root / "sparse.img").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
       ASSERT_GE(fd, 0);
       // The file is 64 MiB long (64 << 20), but only the block holding the byte written at 32 MiB
       // is allocated.
       ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
       ASSERT_EQ(::pwrite(fd, "x", 1, 32 << 20), 1);
       ::close(fd);
     }},
};

INSTANTIATE_TEST_SUITE_P(Trees, SizeOnDisk, ::testing::ValuesIn(trees));

TEST(SizeOnDisk, AnotherFileSystemMountedInsideIsNotCounted) {
  TempDir dir;
  const fs::path root = dir / "instance";
  fs::create_directories(root / "mnt");
  write_file(root / "own.dat", random_data(100'000, 4));
  // Mounting needs privilege; without it the test is skipped rather than failed.
  if (::mount("tmpfs", (root / "mnt").c_str(), "tmpfs", 0, "size=16m") != 0) {
    GTEST_SKIP() << "cannot mount a file system here: " << std::strerror(errno);
  }
  write_file(root / "mnt/big.dat", random_data(4'000'000, 5));
  auto size = vorn::care::disk_usage(root.string());
  const std::uint64_t du = du_bytes(root);
  ::umount((root / "mnt").c_str());
  ASSERT_TRUE(size) << size.error().message();
  EXPECT_EQ(*size, du);
  // The 4,000,000 bytes on the tmpfs alone would exceed this bound, so passing shows the mounted
  // content was left out.
  EXPECT_LT(*size, 4'000'000U);
}

TEST(SizeOnDisk, AMissingFolderFails) {
  TempDir dir;
  auto size = vorn::care::disk_usage((dir / "absent").string());
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace care_test
