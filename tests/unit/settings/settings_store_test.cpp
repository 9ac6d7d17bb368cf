/*
 * Tests the settings store. get_settings reads settings.json from the base folder under HOME, and
 * on first start it creates the folders and a default file. save_settings writes a whole record,
 * prints "Saving", and replaces the file through a temporary file. The cases pin the exact file
 * text, the error kinds and messages, and what stays untouched after each failure. They also check
 * that leftover temporary files of ended processes are removed. Helpers capture standard output
 * and list folder contents so that each case can compare what exists before and after.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "settings/settings.hpp"
#include "json/records.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using vorn::Error;
using vorn::Settings;
using vorn::test::read_file;
using vorn::test::TempHome;
using vorn::test::write_file;

// This is the exact text a first start writes: two-space indent, keys in field order, null for
// last_played, version 1 and no final newline.
std::string default_text(const TempHome& home) {
  return "{\n  \"install_location\": \"" + home.base() + "/instances\",\n  \"instances\": [],\n"
         "  \"last_played\": null,\n  \"settings_version\": 1\n}";
}

// Runs `action` and returns what it printed on standard output.
template <typename Action>
std::string stdout_of(Action action) {
  testing::internal::CaptureStdout();
  action();
  return testing::internal::GetCapturedStdout();
}

// Names are sorted so that comparisons do not depend on the order of directory iteration.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SettingsStore, FirstStartCreatesFoldersAndTheDefaultFile) {
  TempHome home;
  // The result starts as an error, so the checks below would fail if get_settings never ran.
  vorn::Result<Settings> settings = std::unexpected(Error::io(0));
  const std::string printed = stdout_of([&] { settings = vorn::get_settings(); });

  ASSERT_TRUE(settings) << settings.error().message();
  EXPECT_EQ(*settings, (Settings{home.base() + "/instances", {}, std::nullopt, 1}));
  // One "Saving" line shows that the default file was written by a save.
  EXPECT_EQ(printed, "Saving\n");
  EXPECT_TRUE(fs::is_directory(home.base() + "/instances"));
  const std::string text = read_file(home.settings_file());
  EXPECT_EQ(text, default_text(home));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);  // six lines, no final newline
  EXPECT_EQ(names_in(home.base()), (std::vector<std::string>{"instances", "settings.json"}));

  // The file exists now: reading again writes nothing.
  EXPECT_EQ(stdout_of([&] { settings = vorn::get_settings(); }), "");
  EXPECT_EQ(settings->install_location, home.base() + "/instances");
}

TEST(SettingsStore, ReadsWhatTheFileHoldsAndLeavesBrokenFilesAlone) {
  struct Case {
    const char* label;
    std::string text;
    std::string error;  // empty: reads as `record`
    Settings record{};
  };
  const std::string tail = R"("instances":[],"settings_version":1})";
  // last_played may be missing and reads as nullopt, unknown keys are ignored, and any
  // settings_version is kept as it is. Errors carry the parser's message with line and column. A
  // byte-order mark is not skipped.
  const Case cases[] = {
      {"last_played missing", R"({"install_location":"/x",)" + tail, "", {"/x", {}, std::nullopt, 1}},
      {"extra key", R"({"install_location":"/x","theme":"dark",)" + tail, "", {"/x", {}, std::nullopt, 1}},
      {"versions kept", R"({"install_location":"/x","instances":[],"settings_version":-3})", "", {"/x", {}, std::nullopt, -3}},
      {"empty file", "", "EOF while parsing a value at line 1 column 0"},
      {"truncated", R"({"install_location":"/x","inst)", "EOF while parsing a string at line 1 column 30"},
      {"lacks instances and settings_version", R"({"install_location":"/x"})",
       "missing field `instances` at line 1 column 25"},
      {"byte-order mark", "\xEF\xBB\xBF{\"install_location\":\"/x\"," + tail, "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    TempHome home;
    fs::create_directory(home.base());
    write_file(home.settings_file(), c.text);
    // Reading twice, and comparing the file with its text after each attempt, shows that a failed
    // read never rewrites or repairs the file.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto settings = vorn::get_settings();
      if (c.error.empty()) {
        ASSERT_TRUE(settings) << c.label << ": " << settings.error().message();
        EXPECT_EQ(*settings, c.record) << c.label;
      } else {
        ASSERT_FALSE(settings) << c.label;
        EXPECT_EQ(settings.error().kind(), Error::Kind::Json) << c.label;
        EXPECT_EQ(settings.error().message(), c.error) << c.label;
      }
      EXPECT_EQ(read_file(home.settings_file()), c.text) << c.label;
    }
  }
}

TEST(SettingsStore, SaveRewritesWholeRecordsInFieldOrder) {
  TempHome home;
  fs::create_directory(home.base());
  write_file(home.settings_file(), R"({"theme":"dark","install_location":")" + home.root() + R"(","instances":[],"settings_version":7})");
  auto read = vorn::get_settings();
  ASSERT_TRUE(read);
  // The save drops the unknown theme key, adds last_played as null and writes keys in field order,
  // so the record replaces the file rather than merging into it.
  EXPECT_EQ(stdout_of([&] { ASSERT_TRUE(vorn::save_settings(*read)); }), "Saving\n");
  EXPECT_EQ(read_file(home.settings_file()), "{\n  \"install_location\": \"" + home.root() +
                                                 "\",\n  \"instances\": [],\n  \"last_played\": null,\n"
                                                 "  \"settings_version\": 7\n}");

  // These records cover duplicate instance names, a relative path, accented and quoted text in a
  // path, an empty last_played as distinct from null, and the smallest 32-bit version. Each must
  // read back equal.
  const Settings records[] = {
      {home.root() + "/games", {{"a", 38, true, home.root() + "/games/a"}, {"a", 99, false, "relative"}}, "nobody", 0},
      {home.root() + "/j\xC3\xA9u \"x\"", {}, "", std::numeric_limits<std::int32_t>::min()},
  };
  for (const Settings& record : records) {
    ASSERT_TRUE(vorn::save_settings(record));
    auto back = vorn::get_settings();
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, record);
    // The save also creates the install location folder.
    EXPECT_TRUE(fs::is_directory(record.install_location));
  }
  // Nothing but the file: no temporary file is left behind.
  EXPECT_EQ(names_in(home.base()), std::vector<std::string>{"settings.json"});
}

TEST(SettingsStore, SaveAfterBrokenFileRepairsIt) {
  TempHome home;
  fs::create_directory(home.base());
  // This truncated file fails to read, and the save that follows writes a whole record over it.
  write_file(home.settings_file(), R"({"install_location":)");
  EXPECT_FALSE(vorn::get_settings());
  const Settings record{home.root(), {}, std::nullopt, 1};
  ASSERT_TRUE(vorn::save_settings(record));
  EXPECT_EQ(vorn::get_settings().value(), record);
}

TEST(SettingsStore, InstallLocationOutcomes) {
  struct Case {
    const char* label;
    std::string install_location;
    std::string error;  // empty: saved
    std::string printed;
  };
  TempHome home;
  const std::string existing_file = home.root() + "/a-file";
  write_file(existing_file, "x");
  // Only one missing level of the install path is created. A regular file already there is
  // accepted as it is. A missing parent, an empty path, a path through a file or a NUL byte fails
  // with an Io error before "Saving" is printed, and settings.json keeps its text.
  const Case cases[] = {
      {"parent missing", home.root() + "/missing/instances", "No such file or directory (os error 2)", ""},
      {"empty path", "", "No such file or directory (os error 2)", ""},
      {"regular file", existing_file, "", "Saving\n"},
      {"one level created", home.root() + "/new", "", "Saving\n"},
      {"through a file", existing_file + "/sub", "Not a directory (os error 20)", ""},
      {"NUL inside", home.root() + "/new2" + std::string("\0/x", 3), "file name contained an unexpected NUL byte", ""},
  };
  // Saving a known record first gives each failing case a file text to compare against.
  ASSERT_TRUE(vorn::save_settings({home.root(), {}, "before", 1}));
  for (const auto& c : cases) {
    const std::string before = read_file(home.settings_file());
    vorn::Result<void> saved;
    const std::string printed = stdout_of([&] { saved = vorn::save_settings({c.install_location, {}, std::nullopt, 5}); });
    EXPECT_EQ(printed, c.printed) << c.label;
    if (c.error.empty()) {
      ASSERT_TRUE(saved) << c.label << ": " << saved.error().message();
      EXPECT_EQ(vorn::get_settings().value().install_location, c.install_location) << c.label;
    } else {
      ASSERT_FALSE(saved) << c.label;
      EXPECT_EQ(saved.error().kind(), Error::Kind::Io) << c.label;
      EXPECT_EQ(saved.error().message(), c.error) << c.label;
      EXPECT_EQ(read_file(home.settings_file()), before) << c.label;
    }
  }
  // The file used as an install location keeps its content, and the failing cases leave no folders
  // behind.
  EXPECT_EQ(read_file(existing_file), "x");
  EXPECT_TRUE(fs::is_directory(home.root() + "/new"));
  EXPECT_FALSE(fs::exists(home.root() + "/missing"));
  EXPECT_FALSE(fs::exists(home.root() + "/new2"));
}

// The install folder is made and "Saving" printed before the record becomes JSON. That step fails
// on the bad bytes, so the folder remains while settings.json keeps its old text.
TEST(SettingsStore, PathThatIsNotUtf8FailsAfterTheInstallLocationAndTheLine) {
  TempHome home;
  ASSERT_TRUE(vorn::save_settings({home.root(), {}, std::nullopt, 1}));
  const std::string before = read_file(home.settings_file());
  const std::string odd = home.root() + "/odd-\xFF";
  vorn::Result<void> saved;
  EXPECT_EQ(stdout_of([&] { saved = vorn::save_settings({odd, {}, std::nullopt, 1}); }), "Saving\n");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), Error::Kind::Json);
  EXPECT_EQ(saved.error().message(), "path contains invalid UTF-8 characters");
  EXPECT_TRUE(fs::is_directory(odd));
  EXPECT_EQ(read_file(home.settings_file()), before);
}

// On reading, invalid UTF-8 in the file is an Io error, found before parsing, unlike a bad path on
// saving, which is a Json error.
TEST(SettingsStore, FileThatIsNotUtf8IsAnIoError) {
  TempHome home;
  fs::create_directory(home.base());
  const std::string text = "{\"install_location\":\"/\xFF\",\"instances\":[],\"settings_version\":1}";
  write_file(home.settings_file(), text);
  auto settings = vorn::get_settings();
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().kind(), Error::Kind::Io);
  EXPECT_EQ(settings.error().message(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_file(home.settings_file()), text);
}

// Only a regular file of sane size is read; whatever else sits at the path stays as it is.
TEST(SettingsStore, ReadsOnlyARegularFileOfSaneSize) {
  TempHome home;
  fs::create_directory(home.base());
  const std::string path = home.settings_file();
  const std::string large = home.root() + "/large";
  {
    std::ofstream out(large, std::ios::binary);
  }
  // (64 << 20) + 1 = 67108865 bytes, one past the 64 MiB bound.
  fs::resize_file(large, (64U << 20) + 1);  // sparse: costs no disk

  struct Case {
    const char* label;
    std::function<void()> place;
    std::string error;
  } cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }, path + " is not a regular file"},
      {"link to an endless device", [&] { fs::create_symlink("/dev/zero", path); }, path + " is not a regular file"},
      {"link to a file above the bound", [&] { fs::create_symlink(large, path); }, path + " is larger than 64 MiB"},
      {"folder", [&] { fs::create_directory(path); }, "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    fs::remove(path);
    c.place();
    // The type is recorded so the test can show that the read left whatever was at the path in
    // place.
    const auto type_before = fs::symlink_status(path).type();
    // Read on another thread, so that a read that blocks fails the test instead of hanging it.
    auto reading = std::async(std::launch::async, [] { return vorn::get_settings(); });
    // A bounded wait turns a read that blocks on a FIFO or an endless device into a failure.
    if (reading.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
      ADD_FAILURE() << c.label << ": the read did not return";
      const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);  // lets a blocked FIFO read end
      if (writer >= 0) ::close(writer);
    }
    auto settings = reading.get();
    ASSERT_FALSE(settings) << c.label;
    EXPECT_EQ(settings.error().kind(), Error::Kind::Io) << c.label;
    EXPECT_EQ(settings.error().message(), c.error) << c.label;
    EXPECT_EQ(fs::symlink_status(path).type(), type_before) << c.label;
  }
  // The large file is neither truncated nor changed through the link.
  EXPECT_EQ(fs::file_size(large), (64U << 20) + 1);
}

// What the next read would refuse is not written either.
TEST(SettingsStore, SaveRefusesARecordAboveTheBound) {
  TempHome home;
  ASSERT_TRUE(vorn::get_settings());
  const std::string before = read_file(home.settings_file());
  // A single 64 MiB instance name alone puts the JSON above the bound, so the save must refuse
  // before writing anything.
  const Settings record{home.root(), {{std::string(64U << 20, 'n'), 1, true, "/p"}}, std::nullopt, 1};
  vorn::Result<void> saved;
  stdout_of([&] { saved = vorn::save_settings(record); });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), Error::Kind::Io);
  // The message names the settings file just as a read would, so saving and reading keep the same
  // bound.
  EXPECT_EQ(saved.error().message(), home.settings_file() + " is larger than 64 MiB");
  EXPECT_EQ(read_file(home.settings_file()), before);
}

// Pid of a process that has ended (and been reaped).
pid_t ended_process() {
  // The child is reaped before its pid is returned, so that pid belongs to no running process.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// A save killed before its rename leaves its temporary file behind; the next save removes such
// leftovers of ended processes, and nothing else.
TEST(SettingsStore, SaveRemovesTemporaryFilesLeftByEndedSaves) {
  TempHome home;
  ASSERT_TRUE(vorn::get_settings());
  const std::string dead = std::to_string(ended_process());
  const std::string self = std::to_string(::getpid());
  const std::string parent = std::to_string(::getppid());  // alive: a save of its own may be under way
  // Removed names have the exact form ".settings.json.tmp-<pid>-<number>", with a pid that has
  // ended or is this process itself.
  const std::vector<std::string> stale = {".settings.json.tmp-" + dead + "-0", ".settings.json.tmp-" + dead + "-17",
                                          ".settings.json.tmp-" + self + "-4096"};
  // Kept names: the pid of a live parent, a suffix after the number, a pid that is not a number,
  // no counter, no leading dot, another file's name and an unrelated file.
  const std::vector<std::string> kept = {".settings.json.tmp-" + parent + "-3",
                                         ".settings.json.tmp-" + dead + "-1.bak",
                                         ".settings.json.tmp-x-1",
                                         ".settings.json.tmp-" + dead,
                                         "settings.json.tmp-" + dead + "-1",
                                         ".other.json.tmp-" + dead + "-1",
                                         "notes.txt"};
  for (const auto& name : stale) write_file(home.base() + "/" + name, std::string(1000, 'x'));
  for (const auto& name : kept) write_file(home.base() + "/" + name, "keep");
  // A folder or a link of that naming is none of ours.
  const std::string folder_name = ".settings.json.tmp-" + dead + "-2";
  const std::string link_name = ".settings.json.tmp-" + dead + "-3";
  fs::create_directory(home.base() + "/" + folder_name);
  fs::create_symlink(home.base() + "/notes.txt", home.base() + "/" + link_name);

  ASSERT_TRUE(vorn::save_settings({home.root(), {}, std::nullopt, 1}));
  std::vector<std::string> expected = kept;
  // "instances" comes from the first get_settings. The folder and the link survive because only
  // regular files are removed.
  expected.insert(expected.end(), {"instances", "settings.json", folder_name, link_name});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(home.base()), expected);
  for (const auto& name : kept) EXPECT_EQ(read_file(home.base() + "/" + name), "keep") << name;
}

TEST(SettingsStore, BaseFolderRemovedWhileRunningIsRecreated) {
  TempHome home;
  ASSERT_TRUE(vorn::get_settings());
  // The whole base folder goes away after startup, and the next read recreates the folders and the
  // default file as on a first start.
  fs::remove_all(home.base());
  auto settings = vorn::get_settings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->install_location, home.base() + "/instances");
  EXPECT_EQ(read_file(home.settings_file()), default_text(home));
  EXPECT_TRUE(fs::is_directory(home.base() + "/instances"));
}

TEST(SettingsStore, BaseFolderThatCannotBeUsed) {
  TempHome home;
  // A regular file where the base folder should be: returned as is, and the
  // settings path under it cannot be examined.
  write_file(home.base(), "not a folder");
  // get_base_dir returns the path even when a regular file sits there. Only looking inside it
  // fails, with ENOTDIR.
  EXPECT_EQ(vorn::get_base_dir().value(), fs::path(home.base()));
  auto settings = vorn::get_settings();
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().message(), "Not a directory (os error 20)");
  EXPECT_EQ(read_file(home.base()), "not a folder");

  // HOME whose parent folders are missing: the base folder is not created.
  ::setenv("HOME", (home.root() + "/no/such/home").c_str(), 1);
  for (const auto& result : {vorn::get_base_dir().error(), vorn::get_settings().error(),
                             vorn::save_settings({home.root(), {}, std::nullopt, 1}).error()}) {
    EXPECT_EQ(result.kind(), Error::Kind::Io);
    EXPECT_EQ(result.message(), "No such file or directory (os error 2)");
  }
  EXPECT_FALSE(fs::exists(home.root() + "/no"));
}

TEST(SettingsStore, HomeUnsetOrNotTextIsAClearError) {
  TempHome home;
  ::unsetenv("HOME");
  // All four entry points give the same message and print nothing when HOME is unset.
  std::string printed = stdout_of([&] {
    for (const auto& error : {vorn::get_base_dir().error(), vorn::get_settings().error(),
                              vorn::save_settings({home.root() + "/x", {}, std::nullopt, 1}).error(),
                              vorn::open_settings_command().error()}) {
      EXPECT_EQ(error.kind(), Error::Kind::Io);
      EXPECT_EQ(error.message(), "the HOME environment variable is not set, so the settings folder cannot be located");
    }
  });
  EXPECT_EQ(printed, "");
  EXPECT_FALSE(fs::exists(home.root() + "/x"));

  ::setenv("HOME", (home.home() + "/\xFF").c_str(), 1);
  auto settings = vorn::get_settings();
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().message(),
            "the HOME environment variable is not valid UTF-8 text, so the settings folder cannot be located");
  EXPECT_FALSE(fs::exists(home.home() + "/\xFF"));
}

TEST(SettingsStore, SaveKeepsPermissionBitsAndLinks) {
  TempHome home;
  ASSERT_TRUE(vorn::get_settings());
  struct stat info {};
  // The umask can be read only by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_EQ(::stat(home.settings_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);  // a new file: 0666 less the umask

  // A changed mode survives the save, so the new file takes the old file's bits, not the umask.
  ASSERT_EQ(::chmod(home.settings_file().c_str(), 0604), 0);
  ASSERT_TRUE(vorn::save_settings({home.root(), {}, "kept", 1}));
  ASSERT_EQ(::stat(home.settings_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);

  // settings.json as a link to a file elsewhere: the save lands in that file
  // and the link stays a link.
  const std::string elsewhere = home.root() + "/dotfiles";
  fs::create_directory(elsewhere);
  fs::rename(home.settings_file(), elsewhere + "/settings.json");
  fs::create_symlink(elsewhere + "/settings.json", home.settings_file());
  const Settings record{home.root(), {{"n", 1, true, "/p"}}, std::nullopt, 3};
  ASSERT_TRUE(vorn::save_settings(record));
  EXPECT_TRUE(fs::is_symlink(home.settings_file()));
  EXPECT_EQ(vorn::get_settings().value(), record);
  // The target holds exactly the pretty JSON, and no temporary file is left beside it.
  EXPECT_EQ(read_file(elsewhere + "/settings.json"), vorn::json::settings_to_pretty_json(record).value());
  ASSERT_EQ(::stat((elsewhere + "/settings.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"settings.json"});
}

TEST(SettingsStore, SaveOntoAFolderFailsAndKeepsIt) {
  TempHome home;
  // A folder with content sits at the settings path. The save prints its line, then fails with an
  // Io error, without removing the folder or leaving a temporary file.
  fs::create_directories(home.settings_file() + "/inside");
  vorn::Result<void> saved;
  EXPECT_EQ(stdout_of([&] { saved = vorn::save_settings({home.root(), {}, std::nullopt, 1}); }), "Saving\n");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), Error::Kind::Io);
  EXPECT_TRUE(fs::is_directory(home.settings_file() + "/inside"));
  EXPECT_EQ(names_in(home.base()), std::vector<std::string>{"settings.json"});
}

// A game's output can keep our standard output full while nobody reads it: a save must not wait
// for a reader (it would hold the window), and the line is left out instead.
TEST(SettingsStore, SaveGoesOnWhileNobodyReadsAFullOutput) {
  TempHome home;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  const std::string block(4096, 'x');
  // Writing without blocking until the pipe refuses more bytes fills it completely.
  while (::write(ends[1], block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, 0), 0);  // full, and blocking again, as an output usually is
  std::fflush(stdout);
  // The real standard output is kept by dup so that it can be restored after the save.
  const int saved_stdout = ::dup(STDOUT_FILENO);
  ASSERT_EQ(::dup2(ends[1], STDOUT_FILENO), STDOUT_FILENO);

  // The save runs on another thread. If it blocks writing its "Saving" line, the 30-second wait
  // runs out.
  auto saving = std::async(std::launch::async, [] { return vorn::save_settings({"/tmp", {}, "kept", 1}); });
  const bool ended = saving.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  ::dup2(saved_stdout, STDOUT_FILENO);
  ::close(saved_stdout);
  if (!ended) {
    // Let the stuck write through, so that the test ends with its failure.
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    char sink[65536];
    // Draining the pipe until the future is ready lets a stuck write finish, so the thread can
    // end.
    while (!saving.valid() || saving.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      while (::read(ends[0], sink, sizeof sink) > 0) {
      }
    }
  }
  ::close(ends[0]);
  ::close(ends[1]);
  ASSERT_TRUE(ended) << "the save waited for someone to read its output";
  ASSERT_TRUE(saving.get());
  // The save completed and stored last_played even though its line could not be printed.
  EXPECT_EQ(vorn::get_settings()->last_played, "kept");
}

}  // namespace
