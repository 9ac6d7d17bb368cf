/*
 * Checks the settings-file reader and the two argument readers against fixed inputs, comparing
 * either the decoded record or the exact error text. File cases pair raw text with a Settings
 * value or a Json-kind message ending in a line and column, and check runs parse_settings_file and
 * compares whichever side the case expects. Argument cases feed nlohmann::json values to
 * instance_from_argument, settings_from_argument and shell::read_value, whose errors are plain
 * strings with no position. A record is accepted either as an object keyed by field name or as an
 * array of field values in field order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>

#include "json/records.hpp"
#include "shell/args.hpp"

namespace {

using vorn::Instance;
using vorn::Settings;
using vorn::json::parse_settings_file;

// Builds a record with no instances, no last_played and version 1; the default install "/a"
// matches the text of most cases below, so each case differs from it only in the field under test.
Settings plain(std::string install = "/a") {
  return Settings{.install_location = std::move(install), .instances = {}, .last_played = std::nullopt, .settings_version = 1};
}

struct FileCase {
  const char* label;
  std::string text;
  std::variant<Settings, std::string> expected;  // the record, or the Json error's message
};

// ASSERT stops the helper before it dereferences a failed result or asks a successful one for its
// error, and the label is streamed into every message so a failure names its case within the
// table.
void check(const FileCase& c) {
  auto result = parse_settings_file(c.text);
  if (std::holds_alternative<Settings>(c.expected)) {
    // The streamed error() is only evaluated when the assertion fails, that is, when the result
    // does hold an error.
    ASSERT_TRUE(result.has_value()) << c.label << ": " << result.error().message();
    EXPECT_EQ(*result, std::get<Settings>(c.expected)) << c.label;
  } else {
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_EQ(result.error().kind(), vorn::Error::Kind::Json) << c.label;
    EXPECT_EQ(result.error().message(), std::get<std::string>(c.expected)) << c.label;
  }
}

TEST(SettingsFileReader, AcceptsWellFormedRecords) {
  Settings full = plain("/home/u/.vorn_launcher/instances");
  // Instances are listed in field order: name, version, is_free_weekend, path; the second path
  // carries raw multi-byte UTF-8, which must come back byte for byte.
  full.instances = {{"alpha", 38, true, "/games/alpha"}, {"beta", 99, false, "/games/b\xC3\xA9ta"}};
  full.last_played = "alpha";
  full.settings_version = 7;

  Settings negative = plain();
  negative.settings_version = -3;
  Settings lowest = plain();
  // The two ends of a 32-bit signed version are accepted; one past either end is refused with its
  // own message in the next test.
  lowest.settings_version = -2147483648;
  Settings highest = plain();
  highest.settings_version = 2147483647;
  Settings versions = plain();
  versions.instances = {{"zero", 0, false, "/z"}, {"top", 255, true, "/t"}};
  Settings escaped = plain("/a/\"q\"\\b\n\xC3\xA9/c");
  Settings from_array = plain();
  from_array.instances = {{"n", 38, true, "/p"}};
  from_array.last_played = "n";
  from_array.settings_version = 2;

  // The table shows that an absent last_played reads as null, that key order does not matter, and
  // that unknown keys with values of any shape are skipped, even when they nest a known name or
  // differ from one only in case; the array form takes the fields by position, and each instance
  // inside it is itself an array.
  const FileCase cases[] = {
      {"all keys", R"({"install_location":"/a","instances":[],"last_played":null,"settings_version":1})", plain()},
      {"pretty file with instances",
       "{\n  \"install_location\": \"/home/u/.vorn_launcher/instances\",\n  \"instances\": [\n    {\n"
       "      \"name\": \"alpha\",\n      \"version\": 38,\n      \"is_free_weekend\": true,\n"
       "      \"path\": \"/games/alpha\"\n    },\n    {\n      \"name\": \"beta\",\n      \"version\": 99,\n"
       "      \"is_free_weekend\": false,\n      \"path\": \"/games/b\xC3\xA9ta\"\n    }\n  ],\n"
       "  \"last_played\": \"alpha\",\n  \"settings_version\": 7\n}",
       full},
      {"last_played absent reads as null", R"({"install_location":"/a","instances":[],"settings_version":1})", plain()},
      {"keys in another order", R"({"settings_version":1,"last_played":null,"instances":[],"install_location":"/a"})",
       plain()},
      {"unknown keys of every kind are skipped",
       R"({"x":1,"install_location":"/a","y":{"install_location":5,"z":[1,{"a":[]}]},"instances":[],)"
       R"("settings_version":1,"Last_played":"not the key","w":[[],{}],"v":null})",
       plain()},
      {"unknown keys inside an instance",
       R"({"install_location":"/a","instances":[{"name":"zero","extra":[1],"version":0,"is_free_weekend":false,)"
       R"("path":"/z"},{"name":"top","version":255,"is_free_weekend":true,"path":"/t","more":{}}],"settings_version":1})",
       versions},
      {"negative settings_version", R"({"install_location":"/a","instances":[],"settings_version":-3})", negative},
      {"lowest i32", R"({"install_location":"/a","instances":[],"settings_version":-2147483648})", lowest},
      {"highest i32", R"({"install_location":"/a","instances":[],"settings_version":2147483647})", highest},
      {"surrounding whitespace", " \t\r\n{\"install_location\":\"/a\",\"instances\":[],\"settings_version\":1}\r\n\t ",
       plain()},
      {"escapes and raw UTF-8",
       R"({"install_location":"\/a\/\"q\"\\b\n\u00e9/c","instances":[],"settings_version":1})", escaped},
      {"array forms", R"(["/a",[["n",38,true,"/p"]],"n",2])", from_array},
      {"array form with null last_played", R"(["/a",[],null,1])", plain()},
  };
  // An ASSERT failure inside check returns only from check, so the remaining cases still run and
  // report.
  for (const auto& c : cases) check(c);
}

TEST(SettingsFileReader, RefusesWithMessageAndPosition) {
  // The head is 38 characters long, so an instance built by with_instance starts at column 39; a
  // bare "n" there spans columns 39 to 41, and the error is reported at 41.
  const std::string head = R"({"install_location":"/a","instances":[)";
  // Wrapping an instance in an otherwise complete record means the only fault the reader can find
  // lies inside that instance.
  auto with_instance = [&](const std::string& instance) { return head + instance + R"(],"settings_version":1})"; };

  // Columns count characters consumed on the current line, so the reported position is that of the
  // last character read: the empty file gives column 0, "5" gives column 1 and "null" gives column
  // 4. A missing field is reported at the closing brace, naming the first absent field in field
  // order. Integers of the wrong size are an invalid value, while anything written with a fraction
  // or exponent is an invalid type, even 1e2. Duplicate keys are refused even when unknown, and a
  // fifth array element counts as trailing characters.
  const FileCase cases[] = {
      {"empty file", "", "EOF while parsing a value at line 1 column 0"},
      {"only whitespace", "  \n ", "EOF while parsing a value at line 2 column 1"},
      {"truncated in a string", R"({"install_location":"/a)", "EOF while parsing a string at line 1 column 23"},
      {"truncated after a member", R"({"install_location":"/a",)", "EOF while parsing an object at line 1 column 25"},
      {"truncated in the list", R"({"install_location":"/a","instances":[)", "EOF while parsing a value at line 1 column 38"},
      {"byte-order mark", "\xEF\xBB\xBF{\"install_location\":\"/a\",\"instances\":[],\"settings_version\":1}",
       "expected value at line 1 column 1"},
      {"missing instances and settings_version names instances", R"({"install_location":"/a"})",
       "missing field `instances` at line 1 column 25"},
      {"missing settings_version", R"({"install_location":"/a","instances":[]})",
       "missing field `settings_version` at line 1 column 40"},
      {"keys are case-sensitive", R"({"Install_location":"/a","instances":[],"settings_version":1})",
       "missing field `install_location` at line 1 column 61"},
      {"settings_version above i32", R"({"install_location":"/a","instances":[],"settings_version":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 69"},
      {"settings_version below i32", R"({"install_location":"/a","instances":[],"settings_version":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 70"},
      {"settings_version with a fraction", R"({"install_location":"/a","instances":[],"settings_version":1.0})",
       "invalid type: floating point `1.0`, expected i32 at line 1 column 62"},
      {"settings_version with an exponent", R"({"install_location":"/a","instances":[],"settings_version":1e2})",
       "invalid type: floating point `100.0`, expected i32 at line 1 column 62"},
      {"version 256", with_instance(R"({"name":"n","version":256,"is_free_weekend":true,"path":"/p"})"),
       "invalid value: integer `256`, expected u8 at line 1 column 63"},
      {"version -1", with_instance(R"({"name":"n","version":-1,"is_free_weekend":true,"path":"/p"})"),
       "invalid value: integer `-1`, expected u8 at line 1 column 62"},
      {"version 38.0", with_instance(R"({"name":"n","version":38.0,"is_free_weekend":true,"path":"/p"})"),
       "invalid type: floating point `38.0`, expected u8 at line 1 column 64"},
      {"version as text", with_instance(R"({"name":"n","version":"38","is_free_weekend":true,"path":"/p"})"),
       "invalid type: string \"38\", expected u8 at line 1 column 64"},
      {"instance missing version", with_instance(R"({"name":"n","is_free_weekend":true,"path":"/p"})"),
       "missing field `version` at line 1 column 85"},
      {"is_free_weekend as text", with_instance(R"({"name":"n","version":1,"is_free_weekend":"yes","path":"/p"})"),
       "invalid type: string \"yes\", expected a boolean at line 1 column 85"},
      {"instance path as number", with_instance(R"({"name":"n","version":1,"is_free_weekend":true,"path":5})"),
       "invalid type: integer `5`, expected path string at line 1 column 93"},
      {"instance as text", with_instance(R"("n")"), "invalid type: string \"n\", expected struct Instance at line 1 column 41"},
      {"instance array of three", with_instance(R"(["n",1,true])"),
       "invalid length 3, expected struct Instance with 4 elements at line 1 column 50"},
      {"duplicate key in an instance",
       with_instance(R"({"name":"n","version":1,"name":"m","is_free_weekend":true,"path":"/p"})"),
       "duplicate field `name` at line 1 column 68"},
      {"duplicate key", R"({"install_location":"/a","install_location":"/b","instances":[],"settings_version":1})",
       "duplicate field `install_location` at line 1 column 43"},
      {"duplicate unknown key", R"({"install_location":"/a","x":1,"x":2,"instances":[],"settings_version":1})",
       "duplicate field `x` at line 1 column 34"},
      {"instances as object", R"({"install_location":"/a","instances":{},"settings_version":1})",
       "invalid type: map, expected a sequence at line 1 column 38"},
      {"install_location as number", R"({"install_location":5,"instances":[],"settings_version":1})",
       "invalid type: integer `5`, expected path string at line 1 column 21"},
      {"last_played as number", R"({"install_location":"/a","instances":[],"last_played":5,"settings_version":1})",
       "invalid type: integer `5`, expected a string at line 1 column 55"},
      {"settings_version as boolean", R"({"install_location":"/a","instances":[],"settings_version":true})",
       "invalid type: boolean `true`, expected i32 at line 1 column 63"},
      {"record as text", R"("settings")", "invalid type: string \"settings\", expected struct Settings at line 1 column 10"},
      {"record as number", "5", "invalid type: integer `5`, expected struct Settings at line 1 column 1"},
      {"record as null", "null", "invalid type: null, expected struct Settings at line 1 column 4"},
      {"array of three", R"(["/a",[],null])", "invalid length 3, expected struct Settings with 4 elements at line 1 column 14"},
      {"array of five", R"(["/a",[],null,1,2])", "trailing characters at line 1 column 17"},
      {"second value", R"({"install_location":"/a","instances":[],"settings_version":1} {})",
       "trailing characters at line 1 column 63"},
      {"comment", "// settings\n{}", "expected value at line 1 column 1"},
      {"missing colon", R"({"install_location" "/a"})", "expected `:` at line 1 column 24"},
      {"missing comma", R"({"install_location":"/a" "instances":[]})", "expected `,` or `}` at line 1 column 36"},
      {"error on a later line", "{\n  \"install_location\": \"/a\",\n  \"instances\": [],\n  \"settings_version\": \"1\"\n}",
       "invalid type: string \"1\", expected i32 at line 4 column 25"},
      {"number before a newline", "{\"install_location\":\"/a\",\"instances\":[],\"settings_version\":1.5\n}",
       "invalid type: floating point `1.5`, expected i32 at line 1 column 62"},
  };
  // In the last case 1.5 ends at column 62 (59 characters of head plus three), so the position is
  // the end of the number and not the newline after it.
  for (const auto& c : cases) check(c);
}

// A NUL byte ends nothing: it is refused like any other stray character, wherever it stands.
TEST(SettingsFileReader, NulBytesAreRefusedLikeOtherStrayCharacters) {
  const std::string valid = R"({"install_location":"/a","instances":[],"settings_version":1})";
  // Each case text marks the place of the stray byte with '@' and is paired with the message both
  // stray bytes must produce.
  struct Case {
    const char* label;
    std::string text;  // '@' stands for the stray character
    std::string expected;
  } cases[] = {
      {"after the value", valid + "@", "trailing characters at line 1 column 62"},
      {"after the value, then garbage", valid + "@garbage", "trailing characters at line 1 column 62"},
      {"after the value and a newline", valid + "\n@{}", "trailing characters at line 2 column 1"},
      {"after a member", R"({"install_location":"/a",@})", "expected value at line 1 column 26"},
      {"in a string", R"({"install_location":"/a@b"})",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 24"},
      {"alone", "@", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    // Every case runs once with NUL and once with byte 0x01 and must give the same message, so NUL
    // is not treated as the end of the input.
    for (const char stray : {'\0', '\x01'}) {
      std::string text = c.text;
      // A string built from a literal stops at the first NUL, so the stray byte can only be put in
      // after the string exists.
      std::replace(text.begin(), text.end(), '@', stray);
      // After the record itself, which is 61 characters, the stray byte stands at column 62;
      // inside "/a" it stands at column 24, where the string is refused.
      check({c.label, text, c.expected});
    }
  }
}

// Numbers beyond what the reader can hold get a message of the reader's own, without library
// markers and without echoing the number.
TEST(SettingsFileReader, NumbersOutOfRangeAreNamedNotEchoed) {
  const std::string head = R"({"install_location":"/a","instances":[],"settings_version":)";
  // A hundred thousand digits fit no number type the reader holds, so the message names the range
  // without echoing them.
  const std::string digits(100'000, '7');
  // The head is 59 characters, so "1e400" ends at column 64 and with a minus sign at 65, while the
  // long digit run ends at 59 + 100000 = 100059. The range check applies under unknown keys too,
  // and it fires before the missing closing brace is noticed.
  const FileCase cases[] = {
      {"exponent too large", head + "1e400}", "number out of range at line 1 column 64"},
      {"negative exponent too large", head + "-1e400}", "number out of range at line 1 column 65"},
      {"hundred thousand digits", head + digits + "}", "number out of range at line 1 column 100059"},
      {"in an unknown key", R"({"x":)" + digits + "}", "number out of range at line 1 column 100005"},
      {"on a later line", "{\n  \"settings_version\": 1e999\n}", "number out of range at line 2 column 27"},
      {"at the very end", head + "1e400", "number out of range at line 1 column 64"},
  };
  for (const auto& c : cases) check(c);
}

// Three mark bytes with nothing after them give "expected value" and not the end-of-input message
// that whitespace alone produces, so the mark is not skipped as whitespace.
TEST(SettingsFileReader, ByteOrderMarkAloneIsNotWhitespace) {
  auto result = parse_settings_file("\xEF\xBB\xBF");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "expected value at line 1 column 1");
}

// Argument errors are bare texts, with no line or column, since the input is already a parsed
// value.
struct ArgumentCase {
  const char* label;
  nlohmann::json value;
  std::string expected_error;  // empty: accepted
};

TEST(ArgumentReader, InstanceArguments) {
  // Unlike the file reader, an array with a fifth element is refused for its length, and an empty
  // object names `name`, the first field in order.
  const ArgumentCase cases[] = {
      {"object", {{"name", "n"}, {"version", 38}, {"is_free_weekend", true}, {"path", "/p"}}, ""},
      {"extra keys are ignored",
       {{"name", "n"}, {"version", 38}, {"is_free_weekend", true}, {"path", "/p"}, {"Name", 1}, {"more", {1, 2}}},
       ""},
      {"array form", nlohmann::json::array({"n", 38, true, "/p"}), ""},
      {"missing version", {{"name", "n"}, {"is_free_weekend", true}, {"path", "/p"}}, "missing field `version`"},
      {"missing everything", nlohmann::json::object(), "missing field `name`"},
      {"version 256", {{"name", "n"}, {"version", 256}, {"is_free_weekend", true}, {"path", "/p"}},
       "invalid value: integer `256`, expected u8"},
      {"version -1", {{"name", "n"}, {"version", -1}, {"is_free_weekend", true}, {"path", "/p"}},
       "invalid value: integer `-1`, expected u8"},
      {"version 38.0", {{"name", "n"}, {"version", 38.0}, {"is_free_weekend", true}, {"path", "/p"}},
       "invalid type: floating point `38.0`, expected u8"},
      {"array of three", nlohmann::json::array({"n", 38, true}),
       "invalid length 3, expected struct Instance with 4 elements"},
      {"array of five", nlohmann::json::array({"n", 38, true, "/p", 1}),
       "invalid length 5, expected fewer elements in array"},
      {"number", 5, "invalid type: integer `5`, expected struct Instance"},
      {"text", "n", "invalid type: string \"n\", expected struct Instance"},
      {"null", nullptr, "invalid type: null, expected struct Instance"},
  };
  for (const auto& c : cases) {
    auto result = vorn::json::instance_from_argument(c.value);
    if (c.expected_error.empty()) {
      ASSERT_TRUE(result) << c.label << ": " << result.error();
      // Every accepted form must decode to this same instance.
      EXPECT_EQ(*result, (Instance{"n", 38, true, "/p"})) << c.label;
    } else {
      ASSERT_FALSE(result) << c.label;
      EXPECT_EQ(result.error(), c.expected_error) << c.label;
    }
  }
}

TEST(ArgumentReader, SettingsArguments) {
  const nlohmann::json instance = {{"name", "n"}, {"version", 38}, {"is_free_weekend", true}, {"path", "/p"}};
  // An error from inside a nested instance comes back unchanged, and the unsigned literal lets the
  // version exceed the i32 range.
  const ArgumentCase cases[] = {
      {"object", {{"install_location", "/a"}, {"instances", {instance}}, {"last_played", "n"}, {"settings_version", 1}},
       ""},
      {"array form", nlohmann::json::array({"/a", nlohmann::json::array({instance}), "n", 1}), ""},
      {"array of three", nlohmann::json::array({"/a", nlohmann::json::array(), nullptr}),
       "invalid length 3, expected struct Settings with 4 elements"},
      {"lacks instances and settings_version", {{"install_location", "/a"}}, "missing field `instances`"},
      {"settings_version too big",
       {{"install_location", "/a"}, {"instances", nlohmann::json::array()}, {"settings_version", 2147483648u}},
       "invalid value: integer `2147483648`, expected i32"},
      {"instance inside refused",
       {{"install_location", "/a"}, {"instances", {{{"name", "n"}}}}, {"settings_version", 1}},
       "missing field `version`"},
      {"text", "x", "invalid type: string \"x\", expected struct Settings"},
      {"map expected", nlohmann::json::array({"/a", nlohmann::json::object(), nullptr, 1}),
       "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto result = vorn::json::settings_from_argument(c.value);
    if (c.expected_error.empty()) {
      ASSERT_TRUE(result) << c.label << ": " << result.error();
      // Each field is compared on its own so that a failure shows which one differs.
      EXPECT_EQ(result->install_location, "/a") << c.label;
      EXPECT_EQ(result->instances, std::vector<Instance>{(Instance{"n", 38, true, "/p"})}) << c.label;
      EXPECT_EQ(result->last_played, "n") << c.label;
      EXPECT_EQ(result->settings_version, 1) << c.label;
    } else {
      ASSERT_FALSE(result) << c.label;
      EXPECT_EQ(result.error(), c.expected_error) << c.label;
    }
  }
}

// Path arguments are read by the shell's argument layer, with the same texts as the records.
TEST(ArgumentReader, StringArguments) {
  // Each JSON kind other than a string is refused with a message naming that kind.
  const std::pair<nlohmann::json, std::string> refused[] = {
      {5, "invalid type: integer `5`, expected a string"},
      {-5, "invalid type: integer `-5`, expected a string"},
      {1.5, "invalid type: floating point `1.5`, expected a string"},
      {true, "invalid type: boolean `true`, expected a string"},
      {nullptr, "invalid type: null, expected a string"},
      {nlohmann::json::object(), "invalid type: map, expected a string"},
      {nlohmann::json::array(), "invalid type: sequence, expected a string"},
  };
  for (const auto& [value, message] : refused) {
    auto result = shell::read_value<std::string>(value);
    ASSERT_FALSE(result) << value.dump();
    EXPECT_EQ(result.error(), message);
  }
  // Raw multi-byte UTF-8 in a string is accepted and returned unchanged.
  EXPECT_EQ(shell::read_value<std::string>("/tmp/\xC3\xA9").value(), "/tmp/\xC3\xA9");
}

}  // namespace
