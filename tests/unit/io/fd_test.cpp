// The one file descriptor owner and the one write loop.

#include "io/fd.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using vorn::io::UniqueFd;
using vorn::io::write_all;

// F_GETFD returns -1 for a descriptor number that is not open, so this shows whether a close has
// happened.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhatItOwnsOnceAndHandsItOn) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  {
    UniqueFd read_end(ends[0]);
    // The moved-from owner must report invalid so that it closes nothing when the block ends.
    UniqueFd moved(std::move(read_end));
    EXPECT_FALSE(read_end.valid());
    EXPECT_EQ(moved.get(), ends[0]);
    UniqueFd assigned(ends[1]);
    // Move-assignment closes the target's old descriptor before taking the new one, and at the
    // block's end only `assigned` closes the read end.
    assigned = std::move(moved);  // the write end closes here
    EXPECT_FALSE(is_open(ends[1]));
    EXPECT_TRUE(is_open(ends[0]));
  }
  EXPECT_FALSE(is_open(ends[0]));
}

TEST(UniqueFd, ReleaseHandsTheDescriptorOverOpen) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  {
    UniqueFd owner(ends[0]);
    // release returns the number and drops ownership, so the owner's destructor leaves it open and
    // the test must close both ends itself.
    EXPECT_EQ(owner.release(), ends[0]);
    EXPECT_FALSE(owner.valid());
  }
  EXPECT_TRUE(is_open(ends[0]));
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST(UniqueFd, ResetKeepsErrnoAndCloseReportsOnce) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd fd(ends[0]);
  // errno is set to an unrelated value first to show that closing the old descriptor inside reset
  // leaves errno as it was.
  errno = ENOENT;
  fd.reset(ends[1]);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(is_open(ends[0]));
  // close reports 0 on success and leaves the owner invalid, so its destructor does not close the
  // descriptor a second time.
  EXPECT_EQ(fd.close(), 0);
  EXPECT_FALSE(fd.valid());
  EXPECT_FALSE(is_open(ends[1]));
}

// A megabyte through a pipe that holds one page: every byte arrives, in order, and is counted.
TEST(WriteAll, WritesEverythingInOrder) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd reader(ends[0]);
  UniqueFd writer(ends[1]);
  ::fcntl(writer.get(), F_SETPIPE_SZ, 4096);
  std::vector<std::byte> data(1 << 20);
  // The i / 4096 term shifts the pattern on each page, so a page delivered in the wrong place
  // would not match.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::byte>(i * 7 + i / 4096);
  std::vector<std::byte> received;
  std::thread drain([&] {
    std::byte buffer[1000];
    for (ssize_t n; (n = ::read(reader.get(), buffer, sizeof buffer)) > 0;) received.insert(received.end(), buffer, buffer + n);
  });
  // The counter starts at 5 to show that write_all adds to it rather than overwriting it, giving 5
  // + 1048576 afterwards.
  std::uint64_t written = 5;
  EXPECT_EQ(write_all(writer.get(), data, &written), 0);
  // Closing the write end gives the drain thread end of file, so its read returns 0 and the join
  // can finish.
  writer.reset();
  drain.join();
  EXPECT_EQ(written, 5 + data.size());
  EXPECT_EQ(received, data);
}

// A file that may not grow past 1000 bytes takes the first 1000 and refuses the rest.
TEST(WriteAll, CountsWhatReachedTheFileWhenALaterWriteFails) {
  char name[] = "/tmp/vorn-fd-test-XXXXXX";
  UniqueFd file(::mkostemp(name, O_CLOEXEC));
  ASSERT_TRUE(file.valid());
  ::unlink(name);
  // Growing the file past the limit raises SIGXFSZ, which would end the process by default;
  // ignoring it makes the write fail with EFBIG instead.
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit limit = old_limit;
  limit.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::vector<std::byte> data(3000, std::byte{'x'});
  std::uint64_t written = 0;
  const int failed = write_all(file.get(), data, &written);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(failed, EFBIG);
  // The first 1000 bytes are counted even though the call failed, and the file's end confirms that
  // they really arrived.
  EXPECT_EQ(written, 1000u);
  EXPECT_EQ(::lseek(file.get(), 0, SEEK_END), 1000);
}

TEST(WriteAll, ReportsTheErrorOfAFailedWrite) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd reader(ends[0]);
  UniqueFd writer(ends[1]);
  const std::byte one[1] = {std::byte{1}};
  // The read end takes no writes.
  EXPECT_EQ(write_all(reader.get(), one), EBADF);
  // An empty span writes nothing and succeeds.
  EXPECT_EQ(write_all(writer.get(), {}), 0);
}

}  // namespace
