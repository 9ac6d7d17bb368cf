#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "instance_manager/instance_manager.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using vorn::test::TempHome;
using vorn::test::write_file;

vorn::Instance instance_at(const std::string& path) { return {"n", 38, true, path}; }

// Runs `work` in a forked child (for a changed root folder or user that must not stick to
// the test process) and returns the text it gave back; nullopt if the child did not end well.
std::optional<std::string> in_child_process(const std::function<std::string()>& work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return std::nullopt;
  }
  if (child == 0) {
    ::close(pipe_fds[0]);
    const std::string outcome = work();
    for (std::size_t done = 0; done < outcome.size();) {
      const ssize_t n = ::write(pipe_fds[1], outcome.data() + done, outcome.size() - done);
      if (n <= 0) ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string outcome;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return outcome;
}

// Things outside the instance that links inside it point to.
struct Outside {
  explicit Outside(const std::string& root) : folder(root + "/outside") {
    fs::create_directories(folder + "/keep");
    write_file(folder + "/file", "outside");
    write_file(folder + "/keep/inner", "inner");
  }
  void expect_intact() const {
    EXPECT_EQ(vorn::test::read_file(folder + "/file"), "outside");
    EXPECT_EQ(vorn::test::read_file(folder + "/keep/inner"), "inner");
  }
  std::string folder;
};

// An instance folder with nested folders, files, links of every sort and a fifo.
void build_tree(const std::string& at, const Outside& outside) {
  fs::create_directories(at + "/maps/custom/deep");
  fs::create_directories(at + "/empty");
  write_file(at + "/subrosa.x64", "game");
  write_file(at + "/maps/a.map", "a");
  write_file(at + "/maps/custom/deep/b.map", "b");
  fs::create_directory_symlink(outside.folder, at + "/link-to-outside-folder");
  fs::create_symlink(outside.folder + "/file", at + "/link-to-outside-file");
  fs::create_directory_symlink(outside.folder + "/keep", at + "/maps/custom/link-deep");
  fs::create_symlink(at + "/nowhere", at + "/dangling");
  fs::create_directory_symlink("../..", at + "/maps/custom/loop");
  ASSERT_EQ(::mkfifo((at + "/maps/pipe").c_str(), 0644), 0);
  fs::permissions(at + "/maps/a.map", fs::perms(0400));
}

TEST(DeleteInstance, RemovesTheWholeTreeAndNothingOutside) {
  TempHome home;
  Outside outside(home.root());
  const std::string folder = home.root() + "/instances/alpha";
  build_tree(folder, outside);
  ASSERT_TRUE(vorn::delete_instance(instance_at(folder)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_TRUE(fs::is_directory(home.root() + "/instances"));
  outside.expect_intact();
}

TEST(DeleteInstance, LinkAsPathIsRemovedAlone) {
  TempHome home;
  Outside outside(home.root());
  build_tree(outside.folder + "/real", outside);
  for (const std::string suffix : {"", "/", "//"}) {
    const std::string link = home.root() + "/instance-link";
    fs::create_directory_symlink(outside.folder + "/real", link);
    ASSERT_TRUE(vorn::delete_instance(instance_at(link + suffix))) << suffix;
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << suffix;
    EXPECT_TRUE(fs::exists(outside.folder + "/real/maps/custom/deep/b.map")) << suffix;
    outside.expect_intact();
  }
}

TEST(DeleteInstance, RefusesWhatIsNotAFolderAndChangesNothing) {
  TempHome home;
  write_file(home.root() + "/file", "x");
  fs::create_symlink(home.root() + "/nowhere", home.root() + "/dangling");
  struct Case {
    std::string path;
    std::string error;  // empty: success
  } cases[] = {
      {home.root() + "/missing", "No such file or directory (os error 2)"},
      {"", "No such file or directory (os error 2)"},
      {home.root() + "/file", "Not a directory (os error 20)"},
      {home.root() + "/file/", "Not a directory (os error 20)"},
      {home.root() + "/dangling", ""},
      // Cut at the NUL this would name the scratch folder itself.
      {home.root() + std::string("\0/file", 6), "file name contained an unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    auto result = vorn::delete_instance(instance_at(c.path));
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.path;
    } else {
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error().kind(), vorn::Error::Kind::Io);
      EXPECT_EQ(result.error().message(), c.error) << c.path;
    }
  }
  EXPECT_EQ(vorn::test::read_file(home.root() + "/file"), "x");
  EXPECT_TRUE(fs::is_directory(home.root()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home.root() + "/dangling")));  // a link is removed as a link
}

// Folders whose removal would take the user's files or the launcher's own folder with them are
// refused before anything is removed, however their path is spelled.
TEST(DeleteInstance, RefusesTheHomeAndLauncherFoldersAndWhatHoldsThem) {
  TempHome home;
  fs::create_directories(home.base() + "/instances/game");
  write_file(home.base() + "/settings.json", "{}");
  write_file(home.base() + "/instances/game/subrosa.x64", "game");
  write_file(home.home() + "/notes.txt", "mine");
  fs::create_directory_symlink(home.home(), home.root() + "/home-link");
  const std::string home_name = fs::path(home.home()).filename().string();
  const std::string home_text = "it is or contains the home folder";
  const std::string base_text = "it is or contains the launcher's own folder";
  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {
      {home.home(), home_text},
      {home.home() + "/", home_text},
      {home.home() + "/.", home_text},
      {home.home() + "/../" + home_name, home_text},
      {home.home() + "/.vorn_launcher/..", home_text},
      {home.root() + "/home-link/.", home_text},
      {home.root(), home_text},
      {home.root() + "/home-link/..", home_text},
      {home.base(), base_text},
      {home.base() + "/instances/..", base_text},
      {home.root() + "/home-link/.vorn_launcher", base_text},
  };
  for (const auto& c : cases) {
    auto result = vorn::delete_instance(instance_at(c.path));
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().kind(), vorn::Error::Kind::Io);
    EXPECT_EQ(result.error().message(), "Refusing to delete " + c.path + ": " + c.reason) << c.path;
    EXPECT_EQ(vorn::test::read_file(home.home() + "/notes.txt"), "mine") << c.path;
    EXPECT_EQ(vorn::test::read_file(home.base() + "/settings.json"), "{}") << c.path;
    EXPECT_EQ(vorn::test::read_file(home.base() + "/instances/game/subrosa.x64"), "game") << c.path;
  }
  // A link is still removed alone, wherever it points; instances inside the folder still go.
  ASSERT_TRUE(vorn::delete_instance(instance_at(home.root() + "/home-link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home.root() + "/home-link")));
  EXPECT_EQ(vorn::test::read_file(home.home() + "/notes.txt"), "mine");
  ASSERT_TRUE(vorn::delete_instance(instance_at(home.base() + "/instances/game")));
  EXPECT_FALSE(fs::exists(home.base() + "/instances/game"));
  EXPECT_TRUE(fs::is_directory(home.base() + "/instances"));
}

// The launcher's folder is protected where it really is, also when it is a link to elsewhere.
TEST(DeleteInstance, RefusesTheLauncherFolderBehindALink) {
  TempHome home;
  fs::create_directories(home.root() + "/elsewhere/launcher");
  write_file(home.root() + "/elsewhere/launcher/settings.json", "{}");
  fs::create_directory_symlink(home.root() + "/elsewhere/launcher", home.base());
  for (const std::string& path : {home.root() + "/elsewhere/launcher", home.root() + "/elsewhere"}) {
    auto result = vorn::delete_instance(instance_at(path));
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().message(), "Refusing to delete " + path + ": it is or contains the launcher's own folder");
  }
  EXPECT_EQ(vorn::test::read_file(home.root() + "/elsewhere/launcher/settings.json"), "{}");
}

// The root folder, tried only inside a scratch folder made the child's root, so that a fault
// here can never reach the real system.
TEST(DeleteInstance, RefusesTheRootFolder) {
  TempHome home;
  const std::string jail = home.root() + "/jail";
  fs::create_directories(jail + "/games/a");
  write_file(jail + "/games/a/subrosa.x64", "game");
  const auto outcome = in_child_process([&] {
    std::string outcome;
    if (::chroot(jail.c_str()) != 0 || ::chdir("/") != 0) return std::string("no-chroot");
    ::setenv("HOME", "/nobody-home", 1);  // nothing else to protect in there
    for (const char* path : {"/", "/games/..", "//", "/."}) {
      auto result = vorn::delete_instance(instance_at(path));
      outcome += std::string(path) + "=" + (result ? std::string("ok") : result.error().message()) + "\n";
    }
    return outcome;
  });
  ASSERT_TRUE(outcome.has_value()) << "the child process failed";
  if (*outcome == "no-chroot") GTEST_SKIP() << "needs the right to change the root folder";
  EXPECT_EQ(*outcome,
            "/=Refusing to delete /: it is or contains the root folder\n"
            "/games/..=Refusing to delete /games/..: it is or contains the root folder\n"
            "//=Refusing to delete //: it is or contains the root folder\n"
            "/.=Refusing to delete /.: it is or contains the root folder\n");
  EXPECT_EQ(vorn::test::read_file(jail + "/games/a/subrosa.x64"), "game");
}

// A home inside a folder the user may pass through but not list is still found: the check
// must not give up (and let the removal through) where it cannot read a folder on its way.
TEST(DeleteInstance, RefusesWhatHoldsAHomeBehindAnUnreadableFolder) {
  TempHome home;
  const std::string top = home.root() + "/srv";
  fs::create_directories(top + "/users/alice");
  fs::create_directories(top + "/other");
  write_file(top + "/other/file", "keep");
  // Root reads every folder, so the test runs the deletion as an ordinary user.
  const bool as_root = ::geteuid() == 0;
  const uid_t user = as_root ? 65534 : ::geteuid();
  const gid_t group = as_root ? 65534 : ::getegid();
  for (const std::string& path : {top, top + "/users/alice", top + "/other", top + "/other/file"}) {
    ASSERT_EQ(::chown(path.c_str(), user, group), 0) << path;
  }
  ASSERT_EQ(::chmod(home.root().c_str(), 0711), 0);
  ASSERT_EQ(::chmod((top + "/users").c_str(), 0111), 0);  // pass through, not list
  const auto outcome = in_child_process([&] {
    if (as_root && (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0)) {
      return std::string("no-user");
    }
    ::setenv("HOME", (top + "/users/alice").c_str(), 1);
    auto result = vorn::delete_instance(instance_at(top));
    return result ? std::string("removed") : result.error().message();
  });
  ::chmod((top + "/users").c_str(), 0755);
  ASSERT_TRUE(outcome.has_value()) << "the child process failed";
  if (*outcome == "no-user") GTEST_SKIP() << "needs the right to run as another user";
  EXPECT_EQ(*outcome, "Refusing to delete " + top + ": it is or contains the home folder");
  EXPECT_EQ(vorn::test::read_file(top + "/other/file"), "keep");
}

TEST(DeleteInstance, DeepTreeIsRemoved) {
  TempHome home;
  const std::string folder = home.root() + "/deep";
  fs::create_directory(folder);
  // Built with *at() calls: the full path would be too long for one system call.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  for (int level = 0; level < 600; ++level) {
    ASSERT_EQ(::mkdirat(fd, "level-with-a-fairly-long-name", 0755), 0);
    const int file = ::openat(fd, "f", O_WRONLY | O_CREAT, 0644);
    ::close(file);
    const int next = ::openat(fd, "level-with-a-fairly-long-name", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  ::close(fd);
  ASSERT_TRUE(vorn::delete_instance(instance_at(folder)));
  EXPECT_FALSE(fs::exists(folder));
}

TEST(DeleteInstance, OverlappingDeletionsSkipWhatTheOtherRemoved) {
  TempHome home;
  Outside outside(home.root());
  for (int round = 0; round < 5; ++round) {
    const std::string folder = home.root() + "/shared";
    for (int d = 0; d < 30; ++d) {
      const std::string sub = folder + "/d" + std::to_string(d);
      fs::create_directories(sub + "/inner");
      for (int f = 0; f < 20; ++f) write_file(sub + "/inner/f" + std::to_string(f), "x");
      fs::create_directory_symlink(outside.folder, sub + "/out");
    }
    vorn::Result<void> first, second;
    std::thread other([&] { second = vorn::delete_instance(instance_at(folder)); });
    first = vorn::delete_instance(instance_at(folder));
    other.join();
    // Each either finished the removal or found the folder already gone.
    EXPECT_TRUE(first || second);
    for (const auto& result : {first, second}) {
      if (!result) {
        EXPECT_EQ(result.error().message(), "No such file or directory (os error 2)");
      }
    }
    EXPECT_FALSE(fs::exists(folder));
    outside.expect_intact();
  }
}

// Runs `action` without the power to bypass permissions: in a child that
// drops to an unprivileged user when we are root. Returns the error text, or
// "ok".
template <typename Action>
std::string as_unprivileged(Action action, uid_t owner) {
  return in_child_process([&] {
           if (::geteuid() == 0 && (::setgid(owner) != 0 || ::setuid(owner) != 0)) ::_exit(2);
           return std::string(action());
         })
      .value_or("the child process failed");
}

TEST(DeleteInstance, StopsAtTheFirstEntryItCannotRemove) {
  TempHome home;
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t user = ::geteuid() == 0 ? nobody->pw_uid : ::geteuid();
  const std::string folder = home.root() + "/locked-instance";
  fs::create_directories(folder + "/locked");
  write_file(folder + "/locked/saved-game", "keep");
  for (int i = 0; i < 10; ++i) write_file(folder + "/f" + std::to_string(i), "x");
  // The order in which the walk will meet the entries.
  std::vector<std::string> order;
  for (const auto& entry : fs::directory_iterator(folder)) order.push_back(entry.path().filename().string());
  fs::permissions(home.root(), fs::perms(0755));
  // The instance folder is the user's; the sub-folder is not writable for them.
  ASSERT_EQ(::chown(folder.c_str(), user, user), 0);
  fs::permissions(folder + "/locked", fs::perms(0555));

  const std::string outcome = as_unprivileged(
      [&] {
        auto result = vorn::delete_instance(instance_at(folder));
        return result ? std::string("ok") : result.error().message();
      },
      user);
  EXPECT_EQ(outcome, "Permission denied (os error 13)");
  EXPECT_EQ(vorn::test::read_file(folder + "/locked/saved-game"), "keep");
  // What came before the locked folder is gone, what came after is untouched.
  bool before = true;
  for (const auto& name : order) {
    if (name == "locked") {
      before = false;
      continue;
    }
    EXPECT_EQ(fs::exists(folder + "/" + name), !before) << name;
  }
}

}  // namespace

namespace {

// The folder every other instance lives in is never removed through an instance record, however
// the record spells it; nor is a folder named through "." or "..", which would be emptied and
// then fail to go.
TEST(DeleteInstance, RefusesTheInstallLocationTheDefaultFolderAndDotEndings) {
  TempHome home;
  const std::string games = home.root() + "/games";
  fs::create_directories(games + "/one");
  write_file(games + "/one/subrosa.x64", "one");
  fs::create_directories(home.base() + "/instances/two");
  write_file(home.base() + "/instances/two/subrosa.x64", "two");
  write_file(home.base() + "/settings.json", R"({"install_location": ")" + games +
                                                 R"(", "instances": [], "last_played": null, "settings_version": 1})");
  fs::create_directory_symlink(games, home.root() + "/games-link");
  const std::string install = "it is or contains the install location";
  const std::string standard = "it is or contains the default instances folder";
  const std::string dots = "a path ending in \".\" or \"..\" does not name a folder of its own";
  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {
      {games, install},
      {games + "/", install},
      {games + "//", install},
      {games + "/.", install},
      {games + "/./", install},
      {home.root() + "//games", install},
      {games + "/one/..", install},
      {home.root() + "/games-link/.", install},
      {home.root(), "it is or contains the home folder"},  // holds the home folder too
      {home.base() + "/instances", standard},
      {home.base() + "/instances/.", standard},
      {home.base() + "//instances//", standard},
      {home.base() + "/instances/two/..", standard},
      {games + "/one/.", dots},
      {games + "/one/./", dots},
      {games + "/one//.//", dots},
      {home.base() + "/instances/two/.", dots},
  };
  for (const auto& c : cases) {
    auto result = vorn::delete_instance(instance_at(c.path));
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().kind(), vorn::Error::Kind::Io);
    EXPECT_EQ(result.error().message(), "Refusing to delete " + c.path + ": " + c.reason) << c.path;
    EXPECT_EQ(vorn::test::read_file(games + "/one/subrosa.x64"), "one") << c.path;
    EXPECT_EQ(vorn::test::read_file(home.base() + "/instances/two/subrosa.x64"), "two") << c.path;
  }
  // The instances themselves still go, also spelled with doubled slashes.
  ASSERT_TRUE(vorn::delete_instance(instance_at(games + "//one//")));
  EXPECT_FALSE(fs::exists(games + "/one"));
  ASSERT_TRUE(vorn::delete_instance(instance_at(home.base() + "/instances/two")));
  EXPECT_FALSE(fs::exists(home.base() + "/instances/two"));
  EXPECT_TRUE(fs::is_directory(games));
  EXPECT_TRUE(fs::is_directory(home.base() + "/instances"));
}

// Without a settings file (or with one that cannot be read) the default folder is still kept.
TEST(DeleteInstance, DefaultFolderIsKeptWithoutASettingsFile) {
  TempHome home;
  fs::create_directories(home.base() + "/instances/two");
  for (const std::string settings : {"", "not json"}) {
    if (!settings.empty()) write_file(home.base() + "/settings.json", settings);
    auto result = vorn::delete_instance(instance_at(home.base() + "/instances"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "Refusing to delete " + home.base() + "/instances: it is or contains the default instances folder");
    EXPECT_TRUE(fs::is_directory(home.base() + "/instances/two"));
  }
}

}  // namespace
