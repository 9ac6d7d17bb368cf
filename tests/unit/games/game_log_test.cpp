/*
 * Checks the per-game log functions: how an instance name becomes a folder under base/logs, how
 * opening a run's log turns the last latest.log into previous.log, how a name's logs are moved or
 * removed without touching files that are not logs, and how the last lines of an open file are
 * read. Each test works inside its own TempHome. Failures are checked through the error messages,
 * which carry the system's reason text.
 */
#include "games/game_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using vorn::test::read_file;
using vorn::test::TempHome;
using vorn::test::write_file;

TEST(GameLog, FolderNamesAreSafeAndDistinct) {
  // Spaces, slashes and non-ASCII bytes become uppercase %XX. A leading dot is encoded, so "." and
  // ".." and hidden names cannot come out. The empty name becomes a lone "%", which no non-empty
  // name can produce because every other '%' is followed by two hex digits. A literal '%' becomes
  // "%25", so an encoded name never collides with a plain one.
  const std::pair<std::string, std::string> cases[] = {
      {"Sub Rosa", "Sub%20Rosa"},
      {"a/b", "a%2Fb"},
      {"..", "%2E."},
      {".hidden", "%2Ehidden"},
      {"v38.f", "v38.f"},
      {"", "%"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"50%", "50%25"},
  };
  for (const auto& [name, folder] : cases) EXPECT_EQ(vorn::games::log_folder_name(name), folder) << name;

  // Long names are cut, yet two that differ only at the end keep apart.
  const std::string long_a = std::string(300, 'x') + "a";
  const std::string long_b = std::string(300, 'x') + "b";
  const auto a = vorn::games::log_folder_name(long_a);
  // 301 characters in, at most 180 out; the differing last character must still change the result.
  EXPECT_LE(a.size(), 180u);
  EXPECT_NE(a, vorn::games::log_folder_name(long_b));
  // The same long name must give the same folder on every call.
  EXPECT_EQ(a, vorn::games::log_folder_name(long_a));
}

TEST(GameLog, EachRunKeepsThePreviousOneAndNoOlder) {
  TempHome home;
  const fs::path base = home.base();
  fs::create_directories(base);
  // Asking before any run has been opened is an error, not an empty path.
  EXPECT_EQ(vorn::games::newest_log(base, "a/b").error().message(), "There is no log of a/b yet");

  // Three opens in a row: the second turns "first" into previous.log, and the third drops it. Only
  // two files are left.
  for (const std::string run : {"first\n", "second\n", "third\n"}) {
    auto log = vorn::games::open_run_log(base, "a/b");
    ASSERT_TRUE(log) << log.error().message();
    // Each run writes through the descriptor open_run_log hands back.
    ASSERT_EQ(::write(log->write_end.get(), run.data(), run.size()), static_cast<ssize_t>(run.size()));
  }
  const fs::path folder = base / "logs" / "a%2Fb";
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"latest.log", "previous.log"}));
  EXPECT_EQ(read_file(folder / "latest.log"), "third\n");
  EXPECT_EQ(read_file(folder / "previous.log"), "second\n");
  EXPECT_EQ(vorn::games::newest_log(base, "a/b").value(), folder / "latest.log");
}

TEST(GameLog, MovingAndRemovingLogsNeverTouchFilesThatAreNotLogs) {
  TempHome home;
  const fs::path base = home.base();
  const fs::path logs = base / "logs";
  fs::create_directories(logs / "old");
  write_file(logs / "old" / "latest.log", "old run\n");
  fs::create_directories(logs / "new");
  write_file(logs / "new" / "notes.txt", "kept");

  // The new name's folder holds something we did not write: nothing moves, nothing is lost.
  auto moved = vorn::games::move_logs(base, "old", "new");
  ASSERT_FALSE(moved);
  // The move is refused with the system's "not empty" reason, and both folders are left as they
  // were.
  EXPECT_EQ(moved.error().message(), "Directory not empty (os error 39)");
  EXPECT_EQ(read_file(logs / "old" / "latest.log"), "old run\n");
  EXPECT_EQ(read_file(logs / "new" / "notes.txt"), "kept");

  // No logs yet is no failure.
  EXPECT_TRUE(vorn::games::move_logs(base, "never ran", "also new"));
  // A name with no logs moves nothing and does not create the new name's encoded folder.
  EXPECT_FALSE(fs::exists(logs / "also%20new"));

  // Removing takes the logs and leaves what is not ours.
  write_file(logs / "new" / "latest.log", "x");
  // notes.txt keeps the folder from being removed, so the call reports failure. The log inside is
  // still gone.
  ASSERT_FALSE(vorn::games::remove_logs(base, "new"));
  EXPECT_EQ(read_file(logs / "new" / "notes.txt"), "kept");
  EXPECT_FALSE(fs::exists(logs / "new" / "latest.log"));
  ASSERT_TRUE(vorn::games::remove_logs(base, "old"));
  EXPECT_FALSE(fs::exists(logs / "old"));
}

TEST(GameLog, OpeningFailsWithTheReasonWhenTheBaseIsNoFolder) {
  TempHome home;
  write_file(home.root() + "/plain", "");
  auto log = vorn::games::open_run_log(home.root() + "/plain", "a");
  ASSERT_FALSE(log);
  // The base is a plain file, so creating the logs folder under it fails with ENOTDIR's text.
  EXPECT_EQ(log.error().message(), "Not a directory (os error 20)");
}

TEST(GameLog, LastLines) {
  TempHome home;
  const std::string path = home.root() + "/log";
  std::string many;
  for (int i = 1; i <= 30; ++i) many += "line " + std::to_string(i) + "\n";
  const std::string long_line(70000, 'y');
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // CRLF endings are stripped, and a final newline adds no empty line. "\n\n" gives two empty
  // lines. The 70000-byte line is not among the lines returned, only the short line after it.
  const Case cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\ntwo\n", {"one", "two"}},
      {"crlf\r\nends\r\n", {"crlf", "ends"}},
      {"\n\n", {"", ""}},
      {many, {}},
      {long_line + "\nshort\n", {"short"}},
  };
  for (const auto& c : cases) {
    write_file(path, c.text);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    auto lines = vorn::games::last_lines(fd, 20);
    ::close(fd);
    if (c.text == many) {
      ASSERT_EQ(lines.size(), 20u);
      EXPECT_EQ(lines.front(), "line 11");
      EXPECT_EQ(lines.back(), "line 30");
    } else {
      EXPECT_EQ(lines, c.lines) << c.text.substr(0, 20);
    }
  }
}

}  // namespace
