/*
 * Tests the command line in two steps: read_arguments turns an argument list into a Request with
 * an action, a target and any problem. find_target then resolves that target to an instance,
 * either from the settings or from a game folder on disk.
 */
#include "command_line/command_line.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using vorn::command_line::Request;
using Action = Request::Action;

TEST(CommandLine, OnlyItsOwnOptionsMeanAnythingAndEveryOtherArgumentIsIgnored) {
  // Each pair is an argument list and the Request it should give. Unknown options such as
  // --launchx leave the default Request, the later of two --launch options wins, and --launch with
  // no value or an empty one keeps the launch action but reports a problem.
  const std::pair<std::vector<std::string>, Request> cases[] = {
      {{}, {}},
      {{"whatever", "-x", "--fullscreen", "--launchx"}, {}},
      {{"--launch", "Main"}, {.action = Action::launch, .target = "Main"}},
      {{"--launch=/games/a b"}, {.action = Action::launch, .target = "/games/a b"}},
      {{"extra", "--launch", "--help"}, {.action = Action::help}},  // --help wins wherever it stands
      {{"--launch", "First", "--launch", "Second"}, {.action = Action::launch, .target = "Second"}},
      {{"--version"}, {.action = Action::version}},
      {{"-h"}, {.action = Action::help}},
      {{"--launch"}, {.action = Action::launch, .problem = "--launch needs the name or the path of an instance"}},
      {{"--launch="}, {.action = Action::launch, .problem = "--launch needs the name or the path of an instance"}},
  };
  for (const auto& [arguments, expected] : cases) {
    std::string shown;
    // Brackets each argument so that a failure shows where arguments like "--launch=" begin and
    // end.
    for (const auto& argument : arguments) shown += "[" + argument + "]";
    EXPECT_EQ(vorn::command_line::read_arguments(arguments), expected) << shown;
  }
}

TEST(CommandLine, TheTargetIsAListedNameOrPathOrAnyGameFolder) {
  vorn::test::TempHome home;
  const std::string listed_folder = home.root() + "/games/Main";
  const std::string loose_folder = home.root() + "/loose game";
  const std::string empty_folder = home.root() + "/empty";
  for (const auto& folder : {listed_folder, loose_folder, empty_folder}) fs::create_directories(folder);
  vorn::test::write_file(listed_folder + "/subrosa.x64", "");
  vorn::test::write_file(loose_folder + "/subrosa.x64", "");
  // The "Other" record points at a folder that does not exist.
  const vorn::Settings settings{.install_location = home.root(),
                                .instances = {{"Main", 38, true, listed_folder}, {"Other", 38, true, "/gone"}},
                                .last_played = std::nullopt};

  auto by_name = vorn::command_line::find_target(settings, "Main");
  ASSERT_TRUE(by_name);
  EXPECT_TRUE(by_name->listed);
  EXPECT_EQ(by_name->instance.path, listed_folder);

  // Trailing slashes, even doubled ones, still match the listed path, and the listed record's own
  // name comes back.
  auto by_path = vorn::command_line::find_target(settings, listed_folder + "//");
  ASSERT_TRUE(by_path);
  EXPECT_TRUE(by_path->listed);
  EXPECT_EQ(by_path->instance.name, "Main");

  // A game folder not in the settings still resolves, as an unlisted instance named after the
  // folder, with the trailing slash dropped.
  auto loose = vorn::command_line::find_target(settings, loose_folder + "/");
  ASSERT_TRUE(loose);
  EXPECT_FALSE(loose->listed);
  EXPECT_EQ(loose->instance.name, "loose game");
  EXPECT_EQ(loose->instance.path, loose_folder);

  // Names match case-sensitively, and a folder without subrosa.x64 or a missing folder is no
  // target. A relative path is not resolved against the install location. Each error message names
  // the text that was given.
  for (const std::string& wrong : {std::string("main"), std::string("Nope"), empty_folder, home.root() + "/missing",
                                   std::string("games/Main")}) {
    SCOPED_TRACE(wrong);
    auto found = vorn::command_line::find_target(settings, wrong);
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().message().find(wrong), std::string::npos) << found.error().message();
  }
}

}  // namespace
