/*
 * Tests check_wrapper, which takes the first word of a launch-options field, looks it up along a
 * search path as a launch would, and reports that word and whether a runnable program was found.
 */
#include "launch_options/wrapper_check.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using vorn::launch_options::check_wrapper;
using vorn::test::TempHome;
using vorn::test::write_file;

TEST(WrapperCheck, LooksUpTheFirstWordAsALaunchWould) {
  TempHome home;
  const std::string bin = home.root() + "/bin";
  fs::create_directory(bin);
  write_file(bin + "/runner", "#!/bin/sh\n");
  ASSERT_EQ(::chmod((bin + "/runner").c_str(), 0755), 0);
  write_file(bin + "/plain", "not runnable");
  fs::create_directory(bin + "/folder");
  // An empty entry and a folder that does not exist come before bin, and the cases below still
  // find runner, so neither entry stops the lookup.
  const std::string path = "/nonexistent::" + bin;

  struct Case {
    std::string field;
    std::optional<std::string> program;
    bool found;
  };
  // An empty or blank field, or one whose quote never closes, yields no program and counts as
  // found. A word holding a full path is checked at that path.
  const Case cases[] = {
      {"", std::nullopt, true},
      {"   ", std::nullopt, true},
      {"runner --flag 'two words'", "runner", true},
      {"nosuchwrapper", "nosuchwrapper", false},
      {"plain", "plain", false},    // there, but not executable
      {"folder", "folder", false},  // a folder of that name is no program
      {bin + "/runner", bin + "/runner", true},
      {bin + "/missing -x", bin + "/missing", false},
      {"\"unclosed", std::nullopt, true},  // the save refuses it with its own message
  };
  for (const Case& c : cases) {
    const auto check = check_wrapper(c.field, path);
    EXPECT_EQ(check.program, c.program) << c.field;
    EXPECT_EQ(check.found, c.found) << c.field;
  }
}

}  // namespace
