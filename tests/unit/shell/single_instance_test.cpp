// One running copy per key: real lock files and sockets in a temporary runtime folder, later
// starts on threads or in child processes, the first copy serving from the default main context.

#include "shell/single_instance.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The process environment, passed to posix_spawnp so the spawned sleep process inherits it.
extern char** environ;

namespace {

using shell::SingleInstance;
using Role = SingleInstance::Role;
using namespace std::chrono_literals;
namespace fs = std::filesystem;


// Each test gets a fresh temporary root with a private runtime folder set as XDG_RUNTIME_DIR. The
// previous value is saved and restored, and the whole root is removed afterwards.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/single-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the created directory's path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    runtime_ = root_ + "/runtime";
    ASSERT_EQ(::mkdir(runtime_.c_str(), 0700), 0);
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_runtime_ = old;
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_runtime_) {
      ::setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing inside TearDown.
    fs::remove_all(root_, ignored);
  }

  // The folder is not created here; claim creates it, except where a test builds it first to see
  // how claim treats an existing folder.
  [[nodiscard]] std::string folder() const { return root_ + "/meeting"; }

  // Claims on another thread, as a second start would, while this thread runs the main
  // context that the first copy serves from.
  static SingleInstance claim_while_serving(const std::string& meeting) {
    // claim blocks until the first copy answers, and the first copy answers from the default main
    // context, which this thread runs. So this thread keeps iterating it, sleeping 1 ms when
    // nothing was dispatched, until the claiming thread finishes.
    std::atomic<bool> done = false;
    SingleInstance later;
    std::thread start([&] {
      later = SingleInstance::claim(meeting, 60s);
      done = true;
    });
    while (!done) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    start.join();
    return later;
  }

  // Runs the main context until `fd`'s other end has closed (or a generous bound passed).
  static bool closed_by_peer(int fd) {
    // Runs up to 60000 rounds of about 1 ms each, roughly a minute. A recv of 0 is an orderly
    // close, and any error other than EAGAIN also means the server dropped the connection.
    for (int i = 0; i < 60000; ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      char byte;
      ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
      if (got == 0) return true;
      if (got < 0 && errno != EAGAIN) return true;
      g_usleep(1000);
    }
    return false;
  }

  static int connect_to(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf truncates an over-long path to fit sun_path instead of writing past it.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Returns the first entry ending in .socket, or an empty string when there is none.
  [[nodiscard]] std::string only_socket() const {
    for (const auto& entry : fs::directory_iterator(folder())) {
      if (entry.path().extension() == ".socket") return entry.path();
    }
    return {};
  }

  std::string root_;
  std::string runtime_;
  std::optional<std::string> saved_runtime_;
};

mode_t mode_of(const std::string& path) {
  struct stat about {};
  // lstat reports a symlink itself rather than its target. The mask keeps the permission and
  // special bits only.
  EXPECT_EQ(::lstat(path.c_str(), &about), 0) << path;
  return about.st_mode & 07777;
}

TEST_F(SingleInstanceTest, TheFirstStartHoldsTheKeyInAFolderOnlyItsUserCanEnter) {
  SingleInstance first = SingleInstance::claim(folder());
  ASSERT_EQ(first.role(), Role::first) << first.reason();
  EXPECT_EQ(mode_of(folder()), 0700u);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder())) {
    ++files;
    if (entry.path().extension() == ".lock") {
      EXPECT_EQ(mode_of(entry.path()), 0600u);
    } else {
      EXPECT_TRUE(entry.is_socket()) << entry.path();
    }
  }
  // Exactly two entries are expected: the 0600 lock file and the socket.
  EXPECT_EQ(files, 2);
}

TEST_F(SingleInstanceTest, EachLaterStartRaisesTheFirstAndIsToldToEnd) {
  SingleInstance first = SingleInstance::claim(folder());
  ASSERT_EQ(first.role(), Role::first) << first.reason();
  int raised = 0;
  first.serve([&](const std::string&) { ++raised; });

  // Two rounds show the first copy keeps serving after a hand-over, with one raise per later
  // start.
  for (int start = 1; start <= 2; ++start) {
    SingleInstance later = claim_while_serving(folder());
    EXPECT_EQ(later.role(), Role::handed_over) << later.reason();
    EXPECT_EQ(raised, start);
  }
}

TEST_F(SingleInstanceTest, DifferentFoldersAreDifferentUsersAndBothRun) {
  SingleInstance a = SingleInstance::claim(folder());
  SingleInstance b = SingleInstance::claim(root_ + "/other", 200ms);
  EXPECT_EQ(a.role(), Role::first) << a.reason();
  EXPECT_EQ(b.role(), Role::first) << b.reason();
}

TEST_F(SingleInstanceTest, AnEndedCopyLeavesNothingBehindAndTheNextStartIsFirst) {
  std::optional<SingleInstance> first = SingleInstance::claim(folder());
  ASSERT_EQ(first->role(), Role::first) << first->reason();
  // Destroying the first copy removes its lock file and socket, leaving the folder empty.
  first.reset();
  EXPECT_TRUE(fs::is_empty(folder()));
  SingleInstance next = SingleInstance::claim(folder(), 200ms);
  EXPECT_EQ(next.role(), Role::first) << next.reason();
}

// A copy that died without cleaning up, leaving a game it started still running: its lock file
// and socket stay behind, and neither the lock nor the socket went to the game.
TEST_F(SingleInstanceTest, ACrashedCopysLeftoversNeverBlockTheNextStart) {
  // The pipe orders the steps. The parent reads the sleep process's pid only once the child holds
  // the key and has spawned it. It then kills the child with SIGKILL, so no destructor removes the
  // lock file or socket. The surviving sleep process must not hold the key either, since the next
  // claim is expected to be first.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t copy = ::fork();
  ASSERT_GE(copy, 0);
  if (copy == 0) {
    ::close(ready[0]);
    SingleInstance held = SingleInstance::claim(folder());
    pid_t game = -1;
    char sleep_arg[] = "sleep";
    char seconds[] = "60";
    char* argv[] = {sleep_arg, seconds, nullptr};
    // _exit in the child skips the exit handling it inherited from the test process through fork.
    if (held.role() != Role::first || ::posix_spawnp(&game, "sleep", nullptr, nullptr, argv, environ) != 0) _exit(1);
    (void)!::write(ready[1], &game, sizeof game);
    ::pause();  // until killed: no destructor runs
    _exit(0);
  }
  ::close(ready[1]);
  pid_t game = -1;
  ASSERT_EQ(::read(ready[0], &game, sizeof game), static_cast<ssize_t>(sizeof game));
  ::close(ready[0]);
  ::kill(copy, SIGKILL);
  ::waitpid(copy, nullptr, 0);
  ASSERT_FALSE(only_socket().empty()) << "the crashed copy's socket should still be there";

  SingleInstance next = SingleInstance::claim(folder(), 5s);
  EXPECT_EQ(next.role(), Role::first) << next.reason();
  ::kill(game, SIGKILL);
  ::waitpid(game, nullptr, 0);
}

TEST_F(SingleInstanceTest, APeerThatSaysAnythingButRaiseIsDroppedWithoutEffect) {
  SingleInstance first = SingleInstance::claim(folder());
  ASSERT_EQ(first.role(), Role::first) << first.reason();
  int raised = 0;
  first.serve([&](const std::string&) { ++raised; });
  const std::string noise(70000, 'x');
  // The cases are wrong case, a missing newline, a partial word, a leading NUL, and 70000 bytes of
  // noise. For each one the first copy must close the connection without a raise, and a genuine
  // later start must still work afterwards.
  for (const std::string& said : {std::string(""), std::string("rais"), std::string("RAISE\n"),
                                  std::string("quit\n"), std::string("raise"), std::string("\0raise\n", 7), noise}) {
    SCOPED_TRACE(said.substr(0, 12));
    // MSG_NOSIGNAL avoids SIGPIPE if the server has already closed, and MSG_DONTWAIT lets the
    // large send stop short instead of blocking. SHUT_WR then marks the end of what was said.
    int peer = connect_to(only_socket());
    ASSERT_GE(peer, 0);
    ::send(peer, said.data(), said.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(peer, SHUT_WR);
    EXPECT_TRUE(closed_by_peer(peer));
    ::close(peer);
    EXPECT_EQ(raised, 0);
  }
  SingleInstance later = claim_while_serving(folder());
  EXPECT_EQ(later.role(), Role::handed_over) << later.reason();
  EXPECT_EQ(raised, 1);
}

TEST_F(SingleInstanceTest, SilentPeersHoldNoOneUp) {
  SingleInstance first = SingleInstance::claim(folder());
  ASSERT_EQ(first.role(), Role::first) << first.reason();
  int raised = 0;
  first.serve([&](const std::string&) { ++raised; });
  std::vector<int> silent;
  // Three connections that never write. The real later start queued behind them must still be
  // answered.
  for (int i = 0; i < 3; ++i) silent.push_back(connect_to(only_socket()));
  SingleInstance later = claim_while_serving(folder());
  EXPECT_EQ(later.role(), Role::handed_over) << later.reason();
  EXPECT_EQ(raised, 1);
  for (int fd : silent) ::close(fd);
}

// Two copies never run on one folder: a first copy that holds it but does not answer (hung, or
// not serving) is named to the later start, which must not run.
TEST_F(SingleInstanceTest, AFirstCopyThatNeverAnswersIsNamedToTheLaterStart) {
  SingleInstance first = SingleInstance::claim(folder());
  ASSERT_EQ(first.role(), Role::first) << first.reason();
  // first never calls serve, so the later start gets no answer within 300 ms. It reports
  // unanswered, naming the holder's pid, which is this process.
  SingleInstance later = SingleInstance::claim(folder(), 300ms);
  EXPECT_EQ(later.role(), Role::unanswered);
  EXPECT_EQ(later.holder(), ::getpid());
  EXPECT_FALSE(later.reason().empty());
}

// A later start that meets a copy on its way out takes the key over once that copy is gone.
TEST_F(SingleInstanceTest, AStartDuringTheFirstCopysShutdownTakesTheKeyOver) {
  std::optional<SingleInstance> first = SingleInstance::claim(folder());
  ASSERT_EQ(first->role(), Role::first) << first->reason();
  std::atomic<bool> done = false;
  SingleInstance later;
  std::thread start([&] {
    later = SingleInstance::claim(folder(), 60s);
    done = true;
  });
  g_usleep(200000);  // let it knock; nothing serves, so it keeps waiting
  // Destroying the first copy releases the key. The start still waiting on its thread then claims
  // it and becomes first.
  first.reset();
  start.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(later.role(), Role::first) << later.reason();
}

TEST_F(SingleInstanceTest, ALooseMeetingFolderIsMadePrivate) {
  // mkdir's mode is narrowed by the umask, so chmod sets 0777 explicitly.
  ASSERT_EQ(::mkdir(folder().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(folder().c_str(), 0777), 0);
  SingleInstance first = SingleInstance::claim(folder());
  EXPECT_EQ(first.role(), Role::first) << first.reason();
  EXPECT_EQ(mode_of(folder()), 0700u);
}

TEST_F(SingleInstanceTest, WhereNoMeetingPlaceCanBeMadeTheStartRunsAlone) {
  const std::string file = root_ + "/file";
  { FILE* f = std::fopen(file.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  const std::string elsewhere = root_ + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (root_ + "/linked").c_str()), 0);

  struct Case {
    const char* what;
    std::string folder;
  };
  // None of these can serve as a meeting place: an existing file, a missing parent, a relative
  // path, and a symlink. The link must not be followed, so nothing may appear in the linked
  // folder.
  for (const Case& c : {Case{"a regular file", file}, Case{"a missing parent", root_ + "/missing/meeting"},
                        Case{"a relative path", "meeting"}, Case{"a link in place of the folder", root_ + "/linked"}}) {
    SCOPED_TRACE(c.what);
    SingleInstance start = SingleInstance::claim(c.folder, 200ms);
    EXPECT_EQ(start.role(), Role::alone);
    EXPECT_FALSE(start.reason().empty());
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// The folder decides, not the environment: a start with another runtime folder, or none, meets
// the same copy; and a home deep enough to make the socket's path too long still meets it.
TEST_F(SingleInstanceTest, EveryStartOnTheFolderMeetsTheFirstWhateverItsEnvironmentAndPathLength) {
  std::string deep = root_;
  // Three 60-character levels push the path past 180 bytes, more than a Unix socket address holds
  // on Linux (108 bytes). Later starts must still meet the first copy.
  for (int level = 0; level < 3; ++level) {
    deep += "/" + std::string(60, 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  }
  const std::string meeting = deep + "/meeting";
  SingleInstance first = SingleInstance::claim(meeting);
  ASSERT_EQ(first.role(), Role::first) << first.reason();
  int raised = 0;
  first.serve([&](const std::string&) { ++raised; });
  // Changing or removing XDG_RUNTIME_DIR between starts must not change where a later start looks
  // for the first copy.
  for (const char* runtime : {"/elsewhere", ""}) {
    SCOPED_TRACE(runtime);
    if (*runtime != '\0') {
      ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    SingleInstance later = claim_while_serving(meeting);
    EXPECT_EQ(later.role(), Role::handed_over) << later.reason();
  }
  EXPECT_EQ(raised, 2);
}

TEST_F(SingleInstanceTest, AMeetingFolderOfAnotherUserIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  ASSERT_EQ(::mkdir(folder().c_str(), 0700), 0);
  // Gives the folder to another uid. Only root may do this, hence the skip above.
  ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
  SingleInstance start = SingleInstance::claim(folder(), 200ms);
  EXPECT_EQ(start.role(), Role::alone);
  EXPECT_NE(start.reason().find("another user"), std::string::npos) << start.reason();
}

}  // namespace
