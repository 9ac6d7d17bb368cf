// The opener against a stand-in handler: a desktop entry in a private
// XDG_DATA_HOME, made the default for folders and text files through
// XDG_CONFIG_HOME/mimeapps.list, that records what it was asked to open.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "desktop/opener.hpp"
#include "instance_manager/instance_manager.hpp"
#include "settings/settings.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

// GIO reads the XDG variables once, so they are set before any test runs.
class StandInHandler : public testing::Environment {
 public:
  // Runs once, before any test, because the environment is registered globally. It builds a
  // private data and config tree inside a TempHome and installs a desktop entry that runs the
  // recorder. Through mimeapps.list, that entry is made the default for inode/directory and
  // text/plain. Only then are the XDG variables pointed at the tree, and the records folder is
  // named for the recorder.
  void SetUp() override {
    dirs_ = std::make_unique<vorn::test::TempHome>();
    const std::string data = dirs_->root() + "/data";
    const std::string config = dirs_->root() + "/config";
    fs::create_directories(data + "/applications");
    fs::create_directories(config);
    // The desktop-entry code %f hands the recorder a single local path. Each launch therefore
    // writes a record of exactly one line.
    std::ofstream(data + "/applications/vorn-test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Vorn test opener\nExec=" << VORN_OPEN_RECORDER
        << " %f\nMimeType=inode/directory;text/plain;\nNoDisplay=true\n";
    std::ofstream(config + "/mimeapps.list")
        << "[Default Applications]\ninode/directory=vorn-test-opener.desktop\ntext/plain=vorn-test-opener.desktop\n";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The Opener fixture reads this static folder. The recorder finds it through
    // VORN_OPENER_RECORDS, which is set just below.
    records_folder = dirs_->root() + "/records";
    ::setenv("VORN_OPENER_RECORDS", records_folder.c_str(), 1);
  }
  // Deletes the whole private tree after the last test has run.
  void TearDown() override { dirs_.reset(); }

  // Kept static and inline so that test code can reach it without a pointer to the environment
  // object.
  static inline std::string records_folder;

 private:
  std::unique_ptr<vorn::test::TempHome> dirs_;
};

// gtest takes ownership of the environment. The stored pointer only forces the registration to
// happen during static initialisation.
const auto* const environment = testing::AddGlobalTestEnvironment(new StandInHandler);

class Opener : public testing::Test {
 protected:
  // Each test starts with an empty records folder, so opened() cannot pick up a record left by an
  // earlier test.
  void SetUp() override { clear_records(); }
  static void clear_records() {
    // remove_all followed by create gives an empty folder whether or not it already existed.
    fs::remove_all(StandInHandler::records_folder);
    fs::create_directories(StandInHandler::records_folder);
  }
  // What the handler was asked to open, once it has reported.
  static std::vector<std::string> opened() {
    // Polls for up to 30 seconds and returns the lines of the first finished record. An empty
    // vector on timeout makes the caller's comparison fail.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
      for (const auto& entry : fs::directory_iterator(StandInHandler::records_folder)) {
        // A ".part" file is still being written; the recorder renames it only once the file is
        // complete.
        if (entry.path().extension() == ".part") continue;
        std::vector<std::string> lines;
        std::istringstream text(vorn::test::read_file(entry.path()));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }
  // Checked at once, without the waiting that opened() does.
  static bool nothing_opened() { return fs::is_empty(StandInHandler::records_folder); }

  // A fresh temporary home for each test, which supplies root(), base() and settings_file().
  vorn::test::TempHome home_;
};

TEST_F(Opener, HandsFoldersAndFilesToTheDefaultApplication) {
  // The cases are the home folder itself, a folder whose name mixes spaces, non-ASCII bytes and
  // the characters # % ? (which need escaping in a URI), and a plain-text file.
  const std::string cases[] = {
      home_.root(),
      home_.root() + "/with space and \xC3\xA9t\xC3\xA9 #%?",
      home_.root() + "/notes.txt",
  };
  fs::create_directory(cases[1]);
  vorn::test::write_file(cases[2], "plain text\n");
  for (const auto& path : cases) {
    // Cleared for every case, so opened() sees only the record of this launch.
    clear_records();
    auto result = vorn::open_path(path);
    ASSERT_TRUE(result) << path << ": " << result.error().message();
    // The recorder writes each argument followed by a newline. One line equal to the path shows
    // the path arrived unchanged.
    EXPECT_EQ(opened(), std::vector<std::string>{path});
  }
}

TEST_F(Opener, MissingPathIsAnIoErrorAndStartsNothing) {
  const std::string missing = home_.root() + "/missing";
  auto result = vorn::open_path(missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), vorn::Error::Kind::Io);
  // The whole message is compared, including the quote characters around the path.
  EXPECT_EQ(result.error().message(),
            "Error when getting information for file \xE2\x80\x9C" + missing + "\xE2\x80\x9D: No such file or directory");
  // An empty path is also an Io error.
  auto empty = vorn::open_path("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), vorn::Error::Kind::Io);
  // The three-character string begins with a NUL, so the path holds an embedded NUL byte.
  auto cut = vorn::open_path(home_.root() + std::string("\0/x", 3));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "file name contained an unexpected NUL byte");
  // None of the three failed calls left any record.
  EXPECT_TRUE(nothing_opened());
}

TEST_F(Opener, FileWithoutAnyHandlerIsAnIoError) {
  const std::string binary = home_.root() + "/data.vornbin";
  vorn::test::write_file(binary, std::string("\0\1\2\3\xFE\xFF", 6));
  auto result = vorn::open_path(binary);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), vorn::Error::Kind::Io);
  // Only a non-empty message is required; its wording is not fixed.
  EXPECT_FALSE(result.error().message().empty());
  EXPECT_TRUE(nothing_opened());
}

TEST_F(Opener, SettingsCommandCreatesAndShowsTheBaseFolder) {
  // The base folder must be missing beforehand, so the test shows that the command itself creates
  // it.
  ASSERT_FALSE(fs::exists(home_.base()));
  auto result = vorn::open_settings_command();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(fs::is_directory(home_.base()));
  EXPECT_EQ(opened(), std::vector<std::string>{home_.base()});
  EXPECT_FALSE(fs::exists(home_.settings_file()));  // the folder is shown, the file is not made
}

}  // namespace
