#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "launch_options/options.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorn::launch_options;
using vorn::test::TempHome;

class OptionsStore : public testing::Test {
 protected:
  std::string file() const { return home_.home() + "/.vorn_launcher/launch_options.json"; }
  TempHome home_;
};

TEST_F(OptionsStore, NothingStoredReadsAsNoOptionsAndLeavesNothingBehind) {
  auto loaded = load_options("/games/a");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->empty());
  // Reading made no folder and no file.
  EXPECT_FALSE(fs::exists(home_.home() + "/.vorn_launcher"));
}

TEST_F(OptionsStore, KeepsEachInstanceApartAndRemovesEmptyOptions) {
  const LaunchOptions alpha{.arguments = "-windowed", .environment = "A=1", .wrapper = "gamemoderun"};
  const LaunchOptions beta{.arguments = "'x y'", .environment = "", .wrapper = ""};
  ASSERT_TRUE(store_options("/games/alpha/", alpha).has_value());
  ASSERT_TRUE(store_options("/games/beta", beta).has_value());
  EXPECT_EQ(load_options("/games/alpha"), alpha);
  EXPECT_EQ(load_options("/games/beta//"), beta);
  EXPECT_EQ(load_options("/games/gamma"), LaunchOptions{});

  ASSERT_TRUE(store_options("/games/alpha", LaunchOptions{}).has_value());
  EXPECT_EQ(load_options("/games/alpha"), LaunchOptions{});
  EXPECT_EQ(load_options("/games/beta"), beta);
  EXPECT_EQ(vorn::test::read_file(file()),
            "{\n  \"instances\": {\n    \"/games/beta\": {\n      \"arguments\": \"'x y'\",\n"
            "      \"environment\": \"\",\n      \"wrapper\": \"\"\n    }\n  }\n}");
  // Only the file itself is left: the temporary file went into place.
  EXPECT_EQ(std::distance(fs::directory_iterator(home_.home() + "/.vorn_launcher"), fs::directory_iterator()), 1);
}

TEST_F(OptionsStore, ADamagedFileIsReportedAndNeverOverwritten) {
  ASSERT_TRUE(store_options("/games/alpha", {.arguments = "-a", .environment = "", .wrapper = ""}).has_value());
  const std::string damaged = "{\"instances\": {\"/games/alpha\": {\"arguments\": 5}}}";
  vorn::test::write_file(file(), damaged);

  auto loaded = load_options("/games/alpha");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind(), vorn::Error::Kind::Json);
  EXPECT_TRUE(loaded.error().message().starts_with(file() + ": ")) << loaded.error().message();

  auto stored = store_options("/games/beta", {.arguments = "-b", .environment = "", .wrapper = ""});
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error(), loaded.error());
  EXPECT_EQ(vorn::test::read_file(file()), damaged);

  vorn::test::write_file(file(), "{\"instances\": {}");
  auto truncated = load_options("/games/alpha");
  ASSERT_FALSE(truncated.has_value());
  EXPECT_EQ(truncated.error().message(),
            file() + ": parse error at line 1, column 17: syntax error while parsing object - "
                     "unexpected end of input; expected '}'");
}

}  // namespace
