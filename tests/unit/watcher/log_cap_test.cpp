#include "watcher/log_cap.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_home.hpp"

namespace {

using vorn::test::read_file;
using vorn::test::TempHome;
using vorn::watcher::left_out_marker;
using vorn::watcher::LogCap;

std::uint64_t on_disk(int fd) {
  struct stat about {};
  EXPECT_EQ(::fstat(fd, &about), 0);
  return static_cast<std::uint64_t>(about.st_blocks) * 512U;
}

std::string line_of(int number) {
  std::string line = "line " + std::to_string(number) + " ";
  line.resize(999, '.');
  return line + "\n";
}

// The game appends to its log on a descriptor of its own while the watcher looks and trims.
TEST(LogCap, AFloodKeepsTheStartTheEndAndTheBoundAndMarksTheCut) {
  TempHome home;
  const std::string path = home.root() + "/latest.log";
  const int game = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int watcher = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(game, 0);
  ASSERT_GE(watcher, 0);
  constexpr std::uint64_t limit = 4U << 20;
  LogCap cap(watcher, limit);

  constexpr int lines = 20'000;  // about 20 MB, five times the bound
  std::uint64_t largest = 0;
  for (int number = 0; number < lines; ++number) {
    const auto line = line_of(number);
    ASSERT_EQ(::write(game, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    // The watcher looks after every 64 lines, as it would after a burst of writes.
    if (number % 64 == 63) {
      cap.check();
      largest = std::max(largest, on_disk(watcher));
    }
  }
  cap.check();
  EXPECT_LE(largest, limit);
  EXPECT_LE(on_disk(watcher), limit);

  const std::string text = read_file(path);
  EXPECT_EQ(text.substr(0, 2000), line_of(0) + line_of(1));
  EXPECT_EQ(text.substr(limit / 8, left_out_marker.size()), left_out_marker);
  EXPECT_EQ(text.substr(text.size() - 2000), line_of(lines - 2) + line_of(lines - 1));
  // At least the last quarter of the bound is kept whole after the cut.
  EXPECT_NE(text.find(line_of(lines - static_cast<int>(limit / 4 / 1000))), std::string::npos);
  ::close(game);
  ::close(watcher);
}

TEST(LogCap, ASmallLogIsLeftAsItIs) {
  TempHome home;
  const std::string path = home.root() + "/latest.log";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::string text;
  for (int number = 0; number < 100; ++number) text += line_of(number);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  LogCap(fd, 4U << 20).check();
  EXPECT_EQ(read_file(path), text);
  ::close(fd);
}

}  // namespace
