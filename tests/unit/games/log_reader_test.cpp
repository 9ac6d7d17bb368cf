#include "games/log_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_home.hpp"

namespace {

using vorn::games::LogPiece;
using vorn::games::LogPosition;
using vorn::games::read_log_piece;
using vorn::test::TempHome;
using vorn::test::write_file;

LogPiece read(const std::string& path, const std::optional<LogPosition>& after, std::size_t most = 1024) {
  auto piece = read_log_piece(path, after, most);
  EXPECT_TRUE(piece) << (piece ? "" : piece.error().message());
  return piece ? *piece : LogPiece{};
}

void append(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// The view follows the file: each piece goes on from the last, whole lines and whole characters.
TEST(LogReader, FollowsAGrowingLogPieceByPiece) {
  TempHome home;
  const std::string path = home.root() + "/latest.log";
  write_file(path, "first\nsecond\n");
  LogPiece piece = read(path, std::nullopt);
  EXPECT_TRUE(piece.restarted);
  EXPECT_EQ(piece.text, "first\nsecond\n");
  EXPECT_EQ(piece.to, 13u);

  // A character cut in two by the game's write waits for its second half.
  append(path, "caf\xC3");
  piece = read(path, LogPosition{piece.file, piece.to});
  EXPECT_FALSE(piece.restarted);
  EXPECT_EQ(piece.text, "caf");
  append(path, "\xA9 done\n");
  piece = read(path, LogPosition{piece.file, piece.to});
  EXPECT_EQ(piece.text, "\xC3\xA9 done\n");

  // Nothing new: an empty piece at the same place.
  const auto at = piece.to;
  piece = read(path, LogPosition{piece.file, piece.to});
  EXPECT_EQ(piece.text, "");
  EXPECT_EQ(piece.to, at);
}

TEST(LogReader, StartsAgainOnANewOrCutFileAndAtALineNearTheEnd) {
  TempHome home;
  const std::string path = home.root() + "/latest.log";
  std::string text;
  for (int line = 0; line < 100; ++line) text += "line " + std::to_string(line) + "\n";
  write_file(path, text);

  // A long log opens at its end, at the start of a line.
  LogPiece piece = read(path, std::nullopt, 64);
  EXPECT_TRUE(piece.text.starts_with("line "));
  EXPECT_TRUE(piece.text.ends_with("line 99\n"));
  EXPECT_EQ(piece.to, text.size());

  // Far behind: a piece stops after its last whole line.
  piece = read(path, LogPosition{piece.file, 0}, 64);
  EXPECT_FALSE(piece.restarted);
  EXPECT_EQ(piece.text, "line 0\nline 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\n");

  // A new run's file at the same path (the last run's is kept aside), or a file cut shorter
  // than where we were.
  const std::string old_file = piece.file;
  std::filesystem::rename(path, home.root() + "/previous.log");
  write_file(path, "new run\n");
  piece = read(path, LogPosition{old_file, 5});
  EXPECT_TRUE(piece.restarted);
  EXPECT_EQ(piece.text, "new run\n");
  piece = read(path, LogPosition{piece.file, 500});
  EXPECT_TRUE(piece.restarted);
  EXPECT_EQ(piece.text, "new run\n");
}

TEST(LogReader, DropsTheZerosOfALeftOutMiddleAndRefusesWhatIsNoLog) {
  TempHome home;
  const std::string path = home.root() + "/latest.log";
  write_file(path, std::string("start\n") + std::string(10, '\0') + "end\n");
  EXPECT_EQ(read(path, std::nullopt).text, "start\nend\n");

  EXPECT_FALSE(read_log_piece(home.root() + "/missing.log", std::nullopt));
  std::filesystem::create_symlink(path, home.root() + "/link.log");
  EXPECT_FALSE(read_log_piece(home.root() + "/link.log", std::nullopt));
  EXPECT_FALSE(read_log_piece(home.root(), std::nullopt));
}

}  // namespace
