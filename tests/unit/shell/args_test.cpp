/*
 * Tests the shell argument readers. argument reads a typed value from a call's JSON args.
 * optional_argument treats null and an absent key alike. Failures name the key, the command and
 * the value found, as describe renders it. json_string quotes text as JSON and replaces invalid
 * UTF-8.
 */
#include "shell/args.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(Arguments, MissingKeyAndWrongTypeTexts) {
  shell::Call call{"plugin:event|listen", json::object()};
  auto missing = shell::argument<std::string>(call, "event");
  ASSERT_FALSE(missing);
  // The missing-key reason repeats the command name after the key-and-command prefix.
  EXPECT_EQ(missing.error().message(), "invalid args `event` for command `plugin:event|listen`: command "
                                       "plugin:event|listen missing required key event");

  call.args = {{"event", 5}, {"handler", -1}, {"flag", "yes"}};
  auto wrong = shell::argument<std::string>(call, "event");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "invalid args `event` for command `plugin:event|listen`: invalid type: "
                                     "integer `5`, expected a string");
  // The error also holds the key apart from its message.
  EXPECT_EQ(wrong.error().key, "event");
  // A negative integer does not read as unsigned, and a string does not read as bool.
  EXPECT_FALSE(shell::argument<std::uint64_t>(call, "handler"));
  EXPECT_FALSE(shell::argument<bool>(call, "flag"));
}

TEST(Arguments, ValuesAndExtraKeys) {
  shell::Call call{"x", {{"event", "e"}, {"handler", 7}, {"unused", true}}};
  EXPECT_EQ(shell::argument<std::string>(call, "event").value(), "e");
  EXPECT_EQ(shell::argument<std::uint64_t>(call, "handler").value(), 7u);
  // Not an object: there are no keys at all.
  shell::Call list{"x", json::array({1, 2})};
  // A JSON array has no keys, so reading any named argument from it fails.
  EXPECT_FALSE(shell::argument<std::string>(list, "event"));
  // 2^32 does not fit a 32-bit id.
  shell::Call big{"x", {{"eventId", 4294967296ULL}}};
  // 4294967296 is 2^32, one more than the largest uint32, so the read fails rather than wrapping.
  EXPECT_FALSE(shell::argument<std::uint32_t>(big, "eventId"));
}

TEST(Arguments, OptionalValues) {
  json args = {{"with", nullptr}, {"title", "t"}, {"bad", 1}};
  // null and absence both give nullopt, while a present value of the wrong type still fails.
  EXPECT_EQ(shell::optional_argument<std::string>(args, "c", "with").value(), std::nullopt);
  EXPECT_EQ(shell::optional_argument<std::string>(args, "c", "absent").value(), std::nullopt);
  EXPECT_EQ(shell::optional_argument<std::string>(args, "c", "title").value(), "t");
  EXPECT_FALSE(shell::optional_argument<std::string>(args, "c", "bad"));
}

// Every reason names the value found the same way, whoever reads the argument.
TEST(Arguments, FoundValuesAreNamedOneWay) {
  struct Case {
    json value;
    const char* name;
  };
  // Floats always show a decimal part, so 38.0 keeps ".0" and 1e20 is written out in full. Strings
  // appear JSON-quoted.
  const Case cases[] = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {-7, "integer `-7`"},
      {18446744073709551615ULL, "integer `18446744073709551615`"},
      {1.5, "floating point `1.5`"},
      {38.0, "floating point `38.0`"},
      {1e20, "floating point `100000000000000000000.0`"},
      {"a\"b", R"(string "a\"b")"},
      {json::array(), "sequence"},
      {json::object(), "map"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::describe(c.value), c.name);
  // The same rendering of the value found appears inside an argument error.
  shell::Call call{"plugin:x|y", {{"path", 1e20}}};
  auto read = shell::argument<std::string>(call, "path");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "invalid args `path` for command `plugin:x|y`: invalid type: floating point "
                                    "`100000000000000000000.0`, expected a string");
}

TEST(Arguments, JsonTextsSurviveBadUtf8) {
  EXPECT_EQ(shell::json_string("a\"b"), R"("a\"b")");
  // The 0xFF byte becomes U+FFFD, encoded as EF BF BD, instead of making the call fail.
  EXPECT_EQ(shell::json_string(std::string("bad \xff byte")), "\"bad \xEF\xBF\xBD byte\"");
}

}  // namespace
