/*
 * Tests `split_words`, which splits text into words by shell quoting rules: whitespace, single
 * quotes, double quotes and backslash. It never expands variables, tildes, globs or command
 * substitutions, and operators stay literal text. Input a shell would wait on or reject is refused
 * with a problem and a 1-based character position, and `describe` renders that refusal as text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launch_options/words.hpp"

namespace {

using vorn::launch_options::split_words;
using vorn::launch_options::SplitRefusal;
using Words = std::vector<std::string>;
using Problem = SplitRefusal::Problem;

struct Split {
  std::string text;
  Words words;
};

TEST(SplitWords, SplitsLikeAShellWithoutExpanding) {
  const std::vector<Split> cases = {
      {"", {}},
      {"   \t\n ", {}},
      {"-windowed", {"-windowed"}},
      {"  -a   -b\t-c\n-d  ", {"-a", "-b", "-c", "-d"}},
      {"'two words'", {"two words"}},
      {"\"two words\"", {"two words"}},
      {"''", {""}},
      {"\"\" x ''", {"", "x", ""}},
      {"a'b c'd", {"ab cd"}},
      {"'it'\\''s'", {"it's"}},
      {"\"say \\\"hi\\\"\"", {"say \"hi\""}},
      {"'no \\escape'", {"no \\escape"}},
      {"\"keep \\n and \\x\"", {"keep \\n and \\x"}},
      {"\"\\\\ \\$ \\`\"", {"\\ $ `"}},
      {"two\\ words", {"two words"}},
      {"\\'", {"'"}},
      {"\\\\", {"\\"}},
      {"a\\\nb", {"ab"}},
      {"\"a\\\nb\"", {"ab"}},
      {"$HOME ~ *.map $(id) `id`", {"$HOME", "~", "*.map", "$(id)", "`id`"}},
      {"a;b | c && d > e", {"a;b", "|", "c", "&&", "d", ">", "e"}},
      {"--name=\"Été 38\"", {"--name=Été 38"}},
      {"'\"' \"'\"", {"\"", "'"}},
  };
  for (const auto& [text, words] : cases) {
    const auto split = split_words(text);
    ASSERT_TRUE(split.has_value()) << text;
    EXPECT_EQ(*split, words) << text;
  }
}

struct Refused {
  std::string text;
  Problem problem;
  std::size_t position;
};

TEST(SplitWords, RefusesWhatAShellWouldWaitOrFailOn) {
  using namespace std::string_literals;
  // The position is where the unclosed quote opened, where the trailing backslash sits, or where
  // the NUL sits. A NUL is refused even inside quotes. A backslash at the end inside double quotes
  // reports the open quote at 1, not a trailing backslash.
  const std::vector<Refused> cases = {
      {"'open", Problem::UnclosedSingleQuote, 1},
      {"a 'b c", Problem::UnclosedSingleQuote, 3},
      {"\"open", Problem::UnclosedDoubleQuote, 1},
      {"ok \"still \\\" open", Problem::UnclosedDoubleQuote, 4},
      {"\"ends in a backslash\\", Problem::UnclosedDoubleQuote, 1},
      {"'\"' \"", Problem::UnclosedDoubleQuote, 5},
      {"trailing\\", Problem::TrailingBackslash, 9},
      // Characters, not bytes: é is two bytes.
      {"é 'x", Problem::UnclosedSingleQuote, 3},
      {"a\0b"s, Problem::NulCharacter, 2},
      {"'a\0b'"s, Problem::NulCharacter, 3},
      {"\\\0"s, Problem::NulCharacter, 2},
  };
  for (const auto& [text, problem, position] : cases) {
    const auto split = split_words(text);
    ASSERT_FALSE(split.has_value()) << text;
    EXPECT_EQ(split.error(), (SplitRefusal{problem, position})) << text;
  }
}

TEST(SplitWords, DescribesARefusal) {
  // The position from the refusal appears in brackets after the problem text.
  EXPECT_EQ(describe(SplitRefusal{Problem::UnclosedSingleQuote, 4}), "unclosed single quote (character 4)");
  EXPECT_EQ(describe(SplitRefusal{Problem::TrailingBackslash, 9}),
            "a backslash at the end escapes nothing (character 9)");
}

}  // namespace
