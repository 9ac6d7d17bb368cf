/*
 * Tests the per-instance options store under a temporary home. `store_options` and
 * `forget_options` rewrite the whole JSON file keyed by `path_key`, replacing it from a temporary
 * file and leaving a `.lock` file beside it. `load_options` only reads and reports damage as an
 * error naming the file. A store over a damaged file drops the bad entries with a warning on
 * standard error. It first keeps a `launch_options.json.damaged-*` copy of the damaged text, and
 * no later copy replaces an earlier one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "launch_options/options.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorn::launch_options;
using vorn::test::TempHome;

class OptionsStore : public testing::Test {
 protected:
  // The store's file path inside the temporary home.
  std::string file() const { return home_.home() + "/.vorn_launcher/launch_options.json"; }
  TempHome home_;
};

TEST_F(OptionsStore, NothingStoredReadsAsNoOptionsAndLeavesNothingBehind) {
  // A missing file is not an error: it loads as empty options.
  auto loaded = load_options("/games/a");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->empty());
  // Reading made no folder and no file.
  EXPECT_FALSE(fs::exists(home_.home() + "/.vorn_launcher"));
}

TEST_F(OptionsStore, KeepsEachInstanceApartAndRemovesEmptyOptions) {
  const LaunchOptions alpha{.arguments = "-windowed", .environment = "A=1", .wrapper = "gamemoderun"};
  const LaunchOptions beta{.arguments = "'x y'", .environment = "", .wrapper = ""};
  // A trailing slash when storing and a double slash when loading reach the same key, because both
  // go through `path_key`.
  ASSERT_TRUE(store_options("/games/alpha/", alpha).has_value());
  ASSERT_TRUE(store_options("/games/beta", beta).has_value());
  EXPECT_EQ(load_options("/games/alpha"), alpha);
  EXPECT_EQ(load_options("/games/beta//"), beta);
  EXPECT_EQ(load_options("/games/gamma"), LaunchOptions{});

  // Storing all-empty options removes the entry instead of keeping empty strings, as the exact
  // file text below shows.
  ASSERT_TRUE(store_options("/games/alpha", LaunchOptions{}).has_value());
  EXPECT_EQ(load_options("/games/alpha"), LaunchOptions{});
  EXPECT_EQ(load_options("/games/beta"), beta);
  // Exact layout: two-space indent, fields in the order arguments, environment, wrapper, and no
  // newline after the final brace.
  EXPECT_EQ(vorn::test::read_file(file()),
            "{\n  \"instances\": {\n    \"/games/beta\": {\n      \"arguments\": \"'x y'\",\n"
            "      \"environment\": \"\",\n      \"wrapper\": \"\"\n    }\n  }\n}");
  // Only the file and its lock are left: the temporary file went into place.
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(home_.home() + "/.vorn_launcher")) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"launch_options.json", "launch_options.json.lock"}));
}

// The copies kept aside beside the file.
std::multiset<std::string> kept_aside(const std::string& folder) {
  std::multiset<std::string> copies;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("launch_options.json.damaged-")) {
      copies.insert(vorn::test::read_file(entry.path()));
    }
  }
  return copies;
}

TEST_F(OptionsStore, ABadEntryCostsOnlyThatEntryAndIsKeptAside) {
  const LaunchOptions beta{.arguments = "-b", .environment = "", .wrapper = ""};
  ASSERT_TRUE(store_options("/games/beta", beta).has_value());
  // The alpha entry has a number for arguments and lacks its other fields; the beta entry is
  // complete.
  const std::string damaged =
      "{\"instances\": {\"/games/alpha\": {\"arguments\": 5},"
      " \"/games/beta\": {\"arguments\": \"-b\", \"environment\": \"\", \"wrapper\": \"\"}}}";
  vorn::test::write_file(file(), damaged);

  // The damaged entry names the file; the others still read.
  auto loaded = load_options("/games/alpha");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind(), vorn::Error::Kind::Json);
  EXPECT_TRUE(loaded.error().message().starts_with(file() + ": ")) << loaded.error().message();
  EXPECT_EQ(load_options("/games/beta"), beta);

  // Standard error is captured because the store warns that it dropped alpha.
  testing::internal::CaptureStderr();
  const LaunchOptions gamma{.arguments = "-g", .environment = "", .wrapper = ""};
  ASSERT_TRUE(store_options("/games/gamma", gamma).has_value());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("/games/alpha"), std::string::npos);
  EXPECT_EQ(load_options("/games/alpha"), LaunchOptions{});
  EXPECT_EQ(load_options("/games/beta"), beta);
  EXPECT_EQ(load_options("/games/gamma"), gamma);
  // Exactly one damaged copy exists, and it holds the original bad text.
  const auto copies = kept_aside(home_.base());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_NE(copies.begin()->find("\"arguments\": 5"), std::string::npos) << *copies.begin();
}

TEST_F(OptionsStore, EveryDamagedFileIsKeptAsideAndNoneOverwritesAnother) {
  ASSERT_TRUE(store_options("/games/alpha", {.arguments = "-a", .environment = "", .wrapper = ""}).has_value());
  vorn::test::write_file(file(), "{\"instances\": {}");
  auto truncated = load_options("/games/alpha");
  ASSERT_FALSE(truncated.has_value());
  // Column 17 is one past the 16 characters of the text, where the input ended while an object was
  // still open.
  EXPECT_EQ(truncated.error().message(),
            file() + ": parse error at line 1, column 17: syntax error while parsing object - "
                     "unexpected end of input; expected '}'");
  // Reading changes nothing.
  EXPECT_EQ(vorn::test::read_file(file()), "{\"instances\": {}");

  // Two damaged texts are each followed by a store. Both must be kept aside under distinct names,
  // and the multiset check proves neither overwrote the other.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(store_options("/games/beta", {.arguments = "-b", .environment = "", .wrapper = ""}).has_value());
  vorn::test::write_file(file(), "[\"second\"]");
  ASSERT_TRUE(store_options("/games/beta", {.arguments = "-c", .environment = "", .wrapper = ""}).has_value());
  // Read only to end the capture; the warnings' text is not checked here.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(kept_aside(home_.base()), (std::multiset<std::string>{"{\"instances\": {}", "[\"second\"]"}));
  EXPECT_EQ(load_options("/games/beta"), (LaunchOptions{.arguments = "-c", .environment = "", .wrapper = ""}));
}

TEST_F(OptionsStore, ForgettingAnInstanceLeavesNothingForTheNextOneAtItsPath) {
  // Nothing stored: nothing is made.
  ASSERT_TRUE(forget_options("/games/alpha").has_value());
  EXPECT_FALSE(fs::exists(file()));
  const LaunchOptions other{.arguments = "-o", .environment = "", .wrapper = ""};
  ASSERT_TRUE(store_options("/games/alpha/", {.arguments = "", .environment = "", .wrapper = "gamemoderun"}).has_value());
  ASSERT_TRUE(store_options("/games/other", other).has_value());
  // alpha was stored with a trailing slash and is forgotten without one; `path_key` makes them one
  // entry, and other entries remain.
  ASSERT_TRUE(forget_options("/games/alpha").has_value());
  EXPECT_EQ(load_options("/games/alpha"), LaunchOptions{});
  EXPECT_EQ(load_options("/games/other"), other);
}

}  // namespace
