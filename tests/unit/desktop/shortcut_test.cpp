// Shortcuts: entries that desktop-file-validate accepts and that start exactly the instance's
// path, whatever its name and path hold; a desktop opens them with GIO, as here.
#include "desktop/shortcut.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using vorn::Instance;
using vorn::test::read_file;

class Shortcuts : public testing::Test {
 protected:
  // Points XDG_DATA_HOME at a folder that does not exist yet, so shortcuts land in
  // data_home_/applications; the tests build entry paths from there. The recorder writes its
  // records into records_.
  void SetUp() override {
    data_home_ = home_.root() + "/data";
    records_ = home_.root() + "/records";
    fs::create_directories(records_);
    ::setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
    ::setenv("VORN_OPENER_RECORDS", records_.c_str(), 1);
  }
  // Both variables are unset rather than restored to their earlier values.
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("VORN_OPENER_RECORDS");
  }

  // What a desktop's launch of the entry file hands the program, one argument a line.
  std::string launched_with(const fs::path& entry) {
    // Empties the records folder, so only this launch's record can be found.
    fs::remove_all(records_);
    fs::create_directories(records_);
    // GIO parses the entry as a desktop would. A nullptr means the file was rejected, and the
    // expectation then prints the file's contents.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    EXPECT_NE(info, nullptr) << read_file(entry);
    if (info == nullptr) return {};
    GError* error = nullptr;
    // Launches with no files and no context, the way a menu starts an entry.
    const bool started = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    EXPECT_TRUE(started) << (error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    g_object_unref(info);
    // The recorder writes a ".part" file and renames it when it is whole.
    for (int i = 0; i < 3000; ++i) {
      // The outer loop runs 3000 passes with a 10 ms sleep each, so the wait lasts up to about 30
      // seconds.
      for (const auto& record : fs::directory_iterator(records_)) {
        if (record.path().extension() != ".part") {
          // Reaps every child that has already exited, without blocking, so launched recorders do
          // not linger as zombies. The loop ends when no exited child is left.
          while (::waitpid(-1, nullptr, WNOHANG) > 0) {
          }
          // Returns the record text, which holds each argument followed by a newline.
          return read_file(record.path());
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An empty string on timeout makes the caller's comparison fail.
    return {};
  }

  // Runs the validator through the shell with stderr merged into stdout, then appends the exit
  // status. A file accepted without any remark yields exactly "status=0\n".
  static std::string validate(const fs::path& entry) {
    const std::string command = "desktop-file-validate '" + entry.string() + "' 2>&1; echo \"status=$?\"";
    std::string output;
    // If popen fails, output stays empty, and the "status=0" comparison then fails.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
      ::pclose(pipe);
    }
    return output;
  }

  vorn::test::TempHome home_;
  std::string data_home_;
  std::string records_;
};

TEST_F(Shortcuts, HostileNamesAndPathsSurviveTheEntryAndItsLaunch) {
  // The program itself may sit in an awkward place too.
  // (Not a "%": GLib checks the program exists before it undoes "%%".)
  const fs::path program_folder = home_.root() + "/my games $HOME";
  // The program's folder contains spaces and a "$HOME" that must not be expanded.
  fs::create_directories(program_folder);
  const fs::path program = program_folder / "vorn launcher";
  // The copied recorder gets a name containing a space, so the program path in Exec needs quoting
  // too.
  fs::copy_file(VORN_OPEN_RECORDER, program);
  // 0755 makes the copy executable.
  fs::permissions(program, fs::perms(0755));

  // Each pair is an instance name and an instance path. Between them they carry quotes, percent
  // signs, shell metacharacters, backslashes, a newline and a tab, a leading space, non-ASCII text
  // and trailing slashes. Each one must survive both the Name key and the Exec line.
  const std::pair<std::string, std::string> cases[] = {
      {"Main", "/games/Main"},
      {"With spaces", "/games/with spaces"},
      {"Quote \" and 'single'", "/games/q\"uo'te"},
      {"100% sure", "/games/100%/%f %u %%"},
      {"$HOME and `date`", "/games/$HOME/`date`"},
      {"back\\slash", "/games/back\\slash\\\\"},
      {"semi;colon & pipe | <tag> ~ * ? # (x)", "/games/a;b&c|d<e>f~g*h?i#j(k)l"},
      {"Line\nbreak\tand tab", "/games/plain"},
      {" leading space", "/games/ leading"},
      {"Ünïcödé 日本語 🎮", "/games/Ünïcödé 日本語 🎮"},
      {"=equals=", "/games/=x=/"},
  };
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name + " at " + path);
    // Only the name and the path vary; the version and the free-weekend flag stay fixed.
    const Instance instance{.name = name, .version = 38, .is_free_weekend = true, .path = path};
    ASSERT_TRUE(vorn::desktop::create_shortcut(instance, program.string()));
    EXPECT_TRUE(vorn::desktop::has_shortcut(path));
    // The entry's file name is derived from the path alone.
    const fs::path entry = fs::path(data_home_) / "applications" / vorn::desktop::shortcut_file_name(path);
    ASSERT_TRUE(fs::exists(entry));
    const std::string file_name = entry.filename().string();
    // Whatever the path holds, the file name uses only lowercase letters, digits, '-' and '.'.
    EXPECT_EQ(file_name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-."), std::string::npos) << file_name;
    // Any warning or error from the validator changes the output and fails this check.
    EXPECT_EQ(validate(entry), "status=0\n") << read_file(entry);

    GKeyFile* keys = g_key_file_new();
    // GKeyFile undoes the entry's escaping, so the Name read back must equal the original, newline
    // and tab included.
    ASSERT_TRUE(g_key_file_load_from_file(keys, entry.c_str(), G_KEY_FILE_NONE, nullptr));
    gchar* read_name = g_key_file_get_string(keys, "Desktop Entry", "Name", nullptr);
    EXPECT_STREQ(read_name, name.c_str());
    g_free(read_name);
    g_key_file_free(keys);

    // Trailing slashes are dropped, but a lone "/" is kept; for example, "/games/=x=/" becomes
    // "/games/=x=".
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    // The launch hands the program exactly two arguments: "--launch" and the instance path.
    EXPECT_EQ(launched_with(entry), "--launch\n" + trimmed + "\n");
  }
}

TEST_F(Shortcuts, ANameStaysWithItsPathThroughRenameAndGoesOnRemoval) {
  // The two instances differ only in name and in a trailing slash on the path.
  const Instance before{.name = "Old", .version = 38, .is_free_weekend = true, .path = "/games/one"};
  const Instance after{.name = "New", .version = 38, .is_free_weekend = true, .path = "/games/one/"};
  // No shortcut: a rename makes none.
  ASSERT_TRUE(vorn::desktop::rename_shortcut(after, "/usr/bin/vorn-launcher"));
  EXPECT_FALSE(vorn::desktop::has_shortcut(after.path));

  ASSERT_TRUE(vorn::desktop::create_shortcut(before, "/usr/bin/vorn-launcher"));
  // A trailing slash does not change the file name. A different path with the same last component
  // does.
  EXPECT_EQ(vorn::desktop::shortcut_file_name(before.path), vorn::desktop::shortcut_file_name(after.path));
  EXPECT_NE(vorn::desktop::shortcut_file_name("/games/one"), vorn::desktop::shortcut_file_name("/other/one"));
  // With a shortcut present, the rename rewrites that same entry file.
  ASSERT_TRUE(vorn::desktop::rename_shortcut(after, "/usr/bin/vorn-launcher"));
  const fs::path entry = fs::path(data_home_) / "applications" / vorn::desktop::shortcut_file_name(after.path);
  EXPECT_NE(read_file(entry).find("\nName=New\n"), std::string::npos);
  // Exactly one file remains in the applications folder, so the rename left no second entry
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

  ASSERT_TRUE(vorn::desktop::remove_shortcut(after.path));
  EXPECT_FALSE(vorn::desktop::has_shortcut(before.path));
  ASSERT_TRUE(vorn::desktop::remove_shortcut(after.path));  // none there: no error
}

}  // namespace
