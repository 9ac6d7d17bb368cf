#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "instance_manager/instance_manager.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using vorn::test::TempHome;
using vorn::test::write_file;

mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// Only the owner's bit is given, and only to the game's own file.
TEST(MakeGameExecutable, GivesTheOwnersBitOnlyAndRefusesLinksAndWhatIsRunnableAlready) {
  TempHome home;
  const std::string folder = home.root() + "/game";
  fs::create_directory(folder);
  const std::string game = folder + "/subrosa.x64";
  write_file(game, "#!/bin/sh\n");
  ASSERT_EQ(::chmod(game.c_str(), 0640), 0);
  const vorn::Instance instance{"g", 38, false, folder};

  ASSERT_TRUE(vorn::make_game_executable(instance));
  EXPECT_EQ(mode_of(game), 0740u);
  // Already executable: nothing to give, and the answer says where else to look.
  auto again = vorn::make_game_executable(instance);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message().find("executable already"), std::string::npos);

  // A link in its place is not followed: its target keeps its mode.
  const std::string elsewhere = home.root() + "/elsewhere";
  write_file(elsewhere, "x");
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0600), 0);
  fs::remove(game);
  fs::create_symlink(elsewhere, game);
  EXPECT_FALSE(vorn::make_game_executable(instance));
  EXPECT_EQ(mode_of(elsewhere), 0600u);

  fs::remove(game);
  EXPECT_FALSE(vorn::make_game_executable(instance));
}

}  // namespace
