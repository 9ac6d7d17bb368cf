// Verify against the install's manifest: exactly the damage made is found, links are never
// followed, the player's own files are counted and left alone.
#include "instance_care/verify.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "care_support.hpp"

namespace care_test {
namespace {

using vorn::care::Damage;
using vorn::care::Problem;
using vorn::care::VerifyOptions;
using vorn::care::VerifyProgress;
using vorn::zip::test::read_file;
using vorn::zip::test::write_file;

// Copies the list so it can be compared directly with a case's expectation.
std::vector<Damage> damaged(const vorn::care::VerifyReport& report) { return report.damaged; }

// damage changes the installed tree and may use outside, a folder beyond it. expected lists the
// damage in the build's order. added is how many of the player's own paths the report counts.
struct Case {
  const char* name;
  std::function<void(const fs::path& root, const fs::path& outside)> damage;
  std::vector<Damage> expected;
  std::uint64_t added = 0;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class VerifyCases : public ::testing::TestWithParam<Case> {};

TEST_P(VerifyCases, FindExactlyTheDamageMade) {
  const Case& c = GetParam();
  TempDir dir;
  const fs::path root = dir / "instance";
  const auto manifest = install(dir / "build.zip", root);
  fs::create_directory(dir / "outside");
  c.damage(root, dir / "outside");
  const std::string before = snapshot(root);

  auto report = vorn::care::verify_instance(root.string(), manifest);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(damaged(*report), c.expected);
  EXPECT_EQ(report->added, c.added);
  // Seven: six files and the link latest.map; folders are not counted.
  EXPECT_EQ(report->files, 7U);
  // Verify only reads.
  EXPECT_EQ(snapshot(root), before);
}

// XOR with 0x20 always changes the byte. Writing back with 0644 also drops any execute bit.
void flip_byte(const fs::path& file, std::size_t at) {
  std::string content = read_file(file);
  content[at] = static_cast<char>(content[at] ^ 0x20);
  write_file(file, content, 0644);
}

const Case cases[] = {
    {"intact", [](const fs::path&, const fs::path&) {}, {}},
    {"one byte changed",
     [](const fs::path& root, const fs::path&) { flip_byte(root / "data/big.pak", 1'000'000); },
     {{"data/big.pak", Problem::Changed}}},
    {"truncated",
     [](const fs::path& root, const fs::path&) { fs::resize_file(root / "maps/deep/two.map", 100); },
     {{"maps/deep/two.map", Problem::Changed}}},
    {"missing",
     [](const fs::path& root, const fs::path&) { fs::remove(root / "readme.txt"); },
     {{"readme.txt", Problem::Missing}}},
    // Even a link to a perfect copy is not the build's file.
    {"a link in place of a file",
     [](const fs::path& root, const fs::path& outside) {
       write_file(outside / "copy", build_file("data/sounds.pak"));
       fs::remove(root / "data/sounds.pak");
       fs::create_symlink(outside / "copy", root / "data/sounds.pak");
     },
     {{"data/sounds.pak", Problem::NotAFile}}},
    {"a link in place of a folder",
     [](const fs::path& root, const fs::path& outside) {
       fs::create_directory(outside / "deep");
       fs::rename(root / "maps/deep/two.map", outside / "deep/two.map");
       fs::remove(root / "maps/deep");
       // The folder becomes a link to outside holding the real file. The link is not followed, so
       // the file is Missing and the link counts as one added path.
       fs::create_directory_symlink(outside / "deep", root / "maps/deep");
     },
     {{"maps/deep/two.map", Problem::Missing}},
     1},
    // Never opened: a FIFO would hang a reader, a device could act on being opened.
    {"a FIFO in place of a file",
     [](const fs::path& root, const fs::path&) {
       fs::remove(root / "data/sounds.pak");
       // A FIFO under the file's name, judged NotAFile without being opened.
       ASSERT_EQ(::mkfifo((root / "data/sounds.pak").c_str(), 0644), 0);
     },
     {{"data/sounds.pak", Problem::NotAFile}}},
    {"a folder in place of a file",
     [](const fs::path& root, const fs::path&) {
       fs::remove(root / "maps/one.map");
       fs::create_directory(root / "maps/one.map");
     },
     {{"maps/one.map", Problem::NotAFile}}},
    {"files the player added are counted, not judged",
     [](const fs::path& root, const fs::path&) {
       write_file(root / "saves/slot1.sav", "mine");
       write_file(root / "mods/extra/m.pak", "mod");
       write_file(root / "maps/custom.map", "custom");
       // The link to /etc is counted, not followed. The four added are the three files and this
       // link; the new folders mods and mods/extra are not in the count.
       fs::create_symlink("/etc", root / "etc-link");
     },
     {},
     4},
    {"the game lost its execute bit",
     [](const fs::path& root, const fs::path&) { fs::permissions(root / "subrosa.x64", fs::perms(0644)); },
     {{"subrosa.x64", Problem::NotExecutable}}},
    {"a link of the build pointing elsewhere, and one replaced by a file",
     [](const fs::path& root, const fs::path&) {
       fs::remove(root / "latest.map");
       // The manifest keeps the length and CRC of a link's target text, so a link pointing
       // elsewhere is Changed.
       fs::create_symlink("maps/deep/two.map", root / "latest.map");
     },
     {{"latest.map", Problem::Changed}}},
    {"several at once, reported in the build's order",
     [](const fs::path& root, const fs::path&) {
       fs::remove(root / "readme.txt");
       // This rewrite also drops subrosa.x64's execute bit, yet only Changed is expected for it:
       // one problem per path.
       flip_byte(root / "subrosa.x64", 3);
       fs::remove(root / "latest.map");
       // A regular file holding the link's own target text is still NotAFile.
       write_file(root / "latest.map", "maps/one.map");
       fs::remove_all(root / "maps/deep");
     },
     {{"subrosa.x64", Problem::Changed},
      {"maps/deep/two.map", Problem::Missing},
      {"readme.txt", Problem::Missing},
      {"latest.map", Problem::NotAFile}}},
};

INSTANTIATE_TEST_SUITE_P(Table, VerifyCases, ::testing::ValuesIn(cases));

// The file is judged as it stands at its name when the read ends: one swapped in while it is
// being read is read again.
TEST(Verify, AFileReplacedWhileBeingReadIsJudgedByTheFileNowThere) {
  struct Swap {
    const char* name;
    bool damaged_first;       // the file on disk before the swap
    bool damaged_swapped_in;  // the file renamed over it mid-read
    std::vector<Damage> expected;
  };
  const Swap swaps[] = {
      {"intact replaced by damaged", false, true, {{"data/big.pak", Problem::Changed}}},
      {"damaged replaced by intact", true, false, {}},
  };
  for (const auto& swap : swaps) {
    TempDir dir;
    const fs::path root = dir / "instance";
    const auto manifest = install(dir / "build.zip", root);
    // The bad copy differs in one bit at 1,400,000, near the end of the file.
    std::string good = build_file("data/big.pak");
    std::string bad = good;
    bad[1'400'000] ^= 1;
    write_file(root / "data/big.pak", swap.damaged_first ? bad : good);
    bool swapped = false;
    VerifyOptions options;
    options.progress = [&](const VerifyProgress& p) {
      // Part-way through data/big.pak, the second file of the build.
      if (swapped || p.files_done != 1 || p.bytes_done == build_file("subrosa.x64").size()) return;
      write_file(dir / "swap", swap.damaged_swapped_in ? bad : good);
      // rename replaces the name in one step while verify is partway through the earlier file.
      fs::rename(dir / "swap", root / "data/big.pak");
      swapped = true;
    };
    auto report = vorn::care::verify_instance(root.string(), manifest, options);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_TRUE(swapped) << swap.name;
    // The report follows the file now at the name: the damaged-then-intact case reports nothing.
    EXPECT_EQ(report->damaged, swap.expected) << swap.name;
  }
}

// Reading needs permission; as root, the check runs in a child that has given up root.
TEST(Verify, AnUnreadableFileIsReportedAsSuch) {
  TempDir dir;
  const fs::path root = dir / "instance";
  const auto manifest = install(dir / "build.zip", root);
  // 0755 on the temporary folder and read bits added below it let the child reach every path after
  // switching user.
  fs::permissions(dir.path(), fs::perms(0755));
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_symlink())
      fs::permissions(item.path(), fs::perms(item.is_directory() ? 0755 : 0644), fs::perm_options::add);
  }
  // The only path left with no permission bit at all.
  fs::permissions(root / "maps/one.map", fs::perms::none);

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // As root, the child switches group and then user to 65534 and exits with code 2 if either
    // call fails; the parent's exit-status check catches that.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    auto report = vorn::care::verify_instance(root.string(), manifest);
    // The result travels through the pipe as an error message or as path=problem pairs.
    std::string out = report ? "" : "error " + report.error().message();
    if (report) {
      for (const auto& d : report->damaged) out += d.path + "=" + std::string(problem_name(d.problem)) + ";";
    }
    ::write(pipe_fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string seen;
  char buffer[512];
  // Reads until the child's end closes, which happens at _exit.
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    seen.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Only one.map, reported as unreadable rather than Changed or Missing.
  EXPECT_EQ(seen, "maps/one.map=unreadable;");
}

TEST(Verify, ProgressCountsFilesAndBytesUpToTheTotals) {
  TempDir dir;
  const fs::path root = dir / "instance";
  const auto manifest = install(dir / "build.zip", root);
  std::vector<VerifyProgress> seen;
  VerifyOptions options;
  options.progress = [&](const VerifyProgress& p) { seen.push_back(p); };
  ASSERT_TRUE(vorn::care::verify_instance(root.string(), manifest, options));
  std::uint64_t bytes = 0;
  // Only files add bytes; the link counts toward the seven files but adds no bytes.
  for (const auto& e : manifest.entries) bytes += e.type == vorn::care::EntryType::File ? e.size : 0;
  ASSERT_FALSE(seen.empty());
  // The big file is reported in pieces, not only whole.
  EXPECT_GT(seen.size(), 7U);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i].bytes_done, seen[i - 1].bytes_done);
    EXPECT_GE(seen[i].files_done, seen[i - 1].files_done);
    EXPECT_EQ(seen[i].bytes_total, bytes);
    EXPECT_EQ(seen[i].files_total, 7U);
  }
  EXPECT_EQ(seen.back().files_done, 7U);
  EXPECT_EQ(seen.back().bytes_done, bytes);
}

TEST(Verify, CancelStopsItWithItsOwnMessage) {
  TempDir dir;
  const fs::path root = dir / "instance";
  const auto manifest = install(dir / "build.zip", root);
  std::atomic<bool> stop{false};
  int calls = 0;
  // The first report sets stop, so verify must check stop before it reports again.
  VerifyOptions options{.stop = &stop, .progress = [&](const VerifyProgress&) {
                          ++calls;
                          stop = true;
                        }};
  auto report = vorn::care::verify_instance(root.string(), manifest, options);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(), vorn::care::kVerifyCancelled);
  // Exactly one call: the cancel took effect before a second report.
  EXPECT_EQ(calls, 1);
}

TEST(Verify, AMissingFolderIsAFailureNotAReport) {
  TempDir dir;
  const auto manifest = install(dir / "build.zip", dir / "instance");
  fs::remove_all(dir / "instance");
  auto report = vorn::care::verify_instance((dir / "instance").string(), manifest);
  ASSERT_FALSE(report);
  // A missing instance folder is an error, not a report listing every path as Missing.
  EXPECT_EQ(report.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace care_test
