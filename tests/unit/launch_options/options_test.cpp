/*
 * Tests the launch-options text model. `plan` turns the three text fields into a wrapper word
 * list, argument words and ordered environment pairs, or returns a `Refusal` naming the field and
 * a character position or line. `describe` renders a refusal as text. `render_options_file` and
 * `parse_options_file` must round-trip every stored character, and parsing must reject any file of
 * the wrong shape. `path_key` normalises instance paths into file keys.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launch_options/options.hpp"

namespace {

using namespace vorn::launch_options;
using Field = Refusal::Field;
using Problem = Refusal::Problem;
using Env = std::vector<std::pair<std::string, std::string>>;

TEST(Plan, NoOptionsMeanNothingAdded) {
  const auto result = plan(LaunchOptions{});
  ASSERT_TRUE(result.has_value());
  // All-empty fields give a default `LaunchPlan`, so nothing is added to the launch.
  EXPECT_EQ(*result, LaunchPlan{});
}

TEST(Plan, SplitsTheFieldsAndReadsTheEnvironmentLines) {
  const LaunchOptions options{
      .arguments = "-connect '127.0.0.1:27015' --name \"Zed's game\"",
      .environment = "DXVK_HUD=fps\n\n  MANGOHUD_CONFIG=fps_limit=60,no_display\r\nEMPTY=\n_x1= spaced value \nDXVK_HUD=full",
      .wrapper = "gamemoderun mangohud --dlsym",
  };
  const auto result = plan(options);
  ASSERT_TRUE(result.has_value()) << describe(result.error());
  EXPECT_EQ(result->wrapper, (std::vector<std::string>{"gamemoderun", "mangohud", "--dlsym"}));
  EXPECT_EQ(result->arguments, (std::vector<std::string>{"-connect", "127.0.0.1:27015", "--name", "Zed's game"}));
  // Values are taken as typed, after the first "="; a later line for a name wins.
  EXPECT_EQ(result->environment, (Env{{"MANGOHUD_CONFIG", "fps_limit=60,no_display"},
                                      {"EMPTY", ""},
                                      {"_x1", " spaced value "},
                                      {"DXVK_HUD", "full"}}));
}

TEST(Plan, RefusesBadInputNamingTheFieldAndPlace) {
  using namespace std::string_literals;
  struct Case {
    LaunchOptions options;
    Refusal refusal;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{.arguments = "-name 'open"},
       {.field = Field::Arguments, .problem = Problem::UnclosedSingleQuote, .position = 7},
       "arguments: unclosed single quote (character 7)"},
      {{.wrapper = "prime-run \"x"},
       {.field = Field::Wrapper, .problem = Problem::UnclosedDoubleQuote, .position = 11},
       "wrapper: unclosed double quote (character 11)"},
      {{.arguments = "a\\"},
       {.field = Field::Arguments, .problem = Problem::TrailingBackslash, .position = 2},
       "arguments: a backslash at the end escapes nothing (character 2)"},
      {{.environment = "OK=1\n1BAD=x"},
       {.field = Field::Environment, .problem = Problem::BadName, .line = 2, .name = "1BAD"},
       "environment, line 2: \"1BAD\" is not a variable name"},
      {{.environment = "\n\nA-B=1"},
       {.field = Field::Environment, .problem = Problem::BadName, .line = 3, .name = "A-B"},
       "environment, line 3: \"A-B\" is not a variable name"},
      {{.environment = "=value"},
       {.field = Field::Environment, .problem = Problem::BadName, .line = 1, .name = ""},
       "environment, line 1: \"\" is not a variable name"},
      {{.environment = "NAME =x"},
       {.field = Field::Environment, .problem = Problem::BadName, .line = 1, .name = "NAME "},
       "environment, line 1: \"NAME \" is not a variable name"},
      {{.environment = "A=1\nexport"},
       {.field = Field::Environment, .problem = Problem::MissingEquals, .line = 2},
       "environment, line 2: expected NAME=value"},
      {{.environment = "A=1\0x"s},
       {.field = Field::Environment, .problem = Problem::NulCharacter, .line = 1},
       "environment, line 1: a NUL character cannot be passed to a program"},
  };
  for (const auto& [options, refusal, text] : cases) {
    const auto result = plan(options);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error(), refusal) << text;
    EXPECT_EQ(describe(result.error()), text);
  }
}

TEST(OptionsFile, RoundTripsEveryCharacter) {
  // The second key holds non-ASCII letters and double quotes, and the wrapper holds a tab, so
  // escaping must round-trip exactly.
  const OptionsByPath options{
      {"/games/alpha", {.arguments = "-a 'b c'", .environment = "A=1\nB=\"2\"", .wrapper = "gamemoderun"}},
      {"/games/Été \"x\"", {.arguments = "", .environment = "", .wrapper = "prime-run\tmangohud"}},
  };
  const auto text = render_options_file(options);
  ASSERT_TRUE(text.has_value());
  const auto back = parse_options_file(*text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, options);
  // An empty `instances` object is valid and gives an empty map.
  EXPECT_EQ(parse_options_file("{\"instances\": {}}"), OptionsByPath{});
}

TEST(OptionsFile, ReadsStrictly) {
  // Each text breaks exactly one rule. The cases cover empty or unterminated input, a top level
  // that is not an object, a missing, repeated or extra top-level key, and an entry with a
  // missing, mistyped, repeated or extra field or that is not an object. The last two are trailing
  // text and a key holding a raw non-UTF-8 byte.
  const std::vector<std::string> damaged = {
      "",
      "{",
      "[]",
      "{}",
      "{\"instances\": []}",
      "{\"instances\": {}, \"extra\": 1}",
      "{\"instances\": {}, \"instances\": {}}",
      "{\"instances\": {\"/a\": {\"arguments\": \"\", \"environment\": \"\"}}}",
      "{\"instances\": {\"/a\": {\"arguments\": \"\", \"environment\": \"\", \"wrapper\": 5}}}",
      "{\"instances\": {\"/a\": {\"arguments\": \"\", \"environment\": \"\", \"wrapper\": \"\", \"x\": \"\"}}}",
      "{\"instances\": {\"/a\": {\"arguments\": \"\", \"arguments\": \"\", \"wrapper\": \"\"}}}",
      "{\"instances\": {\"/a\": \"-x\"}}",
      "{\"instances\": {}} trailing",
      "{\"instances\": {\"\xff\": {}}}",
  };
  for (const auto& text : damaged) {
    const auto parsed = parse_options_file(text);
    EXPECT_FALSE(parsed.has_value()) << text;
    if (!parsed) {
      // Every failure, even for empty input, reports the Json kind.
      EXPECT_EQ(parsed.error().kind(), vorn::Error::Kind::Json) << text;
    }
  }
}

TEST(OptionsFile, KeysIgnoreTrailingSlashes) {
  // Any number of trailing slashes is removed, but "/" stays "/" and the empty path stays empty.
  EXPECT_EQ(path_key("/games/a/"), "/games/a");
  EXPECT_EQ(path_key("/games/a//"), "/games/a");
  EXPECT_EQ(path_key("/games/a"), "/games/a");
  EXPECT_EQ(path_key("/"), "/");
  EXPECT_EQ(path_key(""), "");
}

}  // namespace
