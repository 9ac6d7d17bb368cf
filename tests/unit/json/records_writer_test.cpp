/*
 * Fixes the exact text of the two settings writers: the pretty form indents by two spaces per
 * level and ends without a newline, while the compact form has no whitespace at all. Fields come
 * out in declaration order, and an absent last_played is written as null. String escaping is
 * checked against the escapes JSON requires, and each rendered record is read back with
 * parse_settings_file to confirm it comes back unchanged. Both writers must refuse, with a
 * Json-kind error, any path that is not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/records.hpp"

namespace {

using vorn::Instance;
using vorn::Settings;

TEST(SettingsWriter, DefaultRecordIsSixLinesWithoutFinalNewline) {
  const Settings defaults{"/home/u/.vorn_launcher/instances", {}, std::nullopt, 1};
  EXPECT_EQ(vorn::json::settings_to_pretty_json(defaults).value(),
            "{\n"
            "  \"install_location\": \"/home/u/.vorn_launcher/instances\",\n"
            "  \"instances\": [],\n"
            "  \"last_played\": null,\n"
            "  \"settings_version\": 1\n"
            "}");
  EXPECT_EQ(vorn::json::settings_to_compact_json(defaults).value(),
            R"({"install_location":"/home/u/.vorn_launcher/instances","instances":[],"last_played":null,"settings_version":1})");
}

TEST(SettingsWriter, InstancesInFieldOrderOneLevelDeeper) {
  // A version of 0, a negative settings_version and a set last_played are all written as plain
  // JSON values.
  const Settings settings{"/i", {{"a", 38, true, "/g/a"}, {"b", 0, false, "/g/b"}}, "b", -3};
  EXPECT_EQ(vorn::json::settings_to_pretty_json(settings).value(),
            "{\n"
            "  \"install_location\": \"/i\",\n"
            "  \"instances\": [\n"
            "    {\n"
            "      \"name\": \"a\",\n"
            "      \"version\": 38,\n"
            "      \"is_free_weekend\": true,\n"
            "      \"path\": \"/g/a\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"b\",\n"
            "      \"version\": 0,\n"
            "      \"is_free_weekend\": false,\n"
            "      \"path\": \"/g/b\"\n"
            "    }\n"
            "  ],\n"
            "  \"last_played\": \"b\",\n"
            "  \"settings_version\": -3\n"
            "}");
  EXPECT_EQ(vorn::json::settings_to_compact_json(settings).value(),
            R"({"install_location":"/i","instances":[{"name":"a","version":38,"is_free_weekend":true,"path":"/g/a"},)"
            R"({"name":"b","version":0,"is_free_weekend":false,"path":"/g/b"}],"last_played":"b","settings_version":-3})");
}

TEST(SettingsWriter, StringsEscapeOnlyWhatJsonRequires) {
  const struct {
    std::string raw;
    std::string written;
  } cases[] = {
      {"/a/b", R"("/a/b")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"tab\there\nnew\rret\bbs\fff", R"("tab\there\nnew\rret\bbs\fff")"},
      {std::string("nul\0x", 5) + "\x1f\x7f", R"("nul\u0000x\u001f)" "\x7f\""},
      {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAE", "\"\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAE\""},
  };
  for (const auto& c : cases) {
    // The same raw text goes into every string field, so one case exercises escaping in install,
    // name, path and last_played at once.
    const Settings settings{c.raw, {{c.raw, 1, false, c.raw}}, c.raw, 1};
    const std::string compact = vorn::json::settings_to_compact_json(settings).value();
    EXPECT_EQ(compact, "{\"install_location\":" + c.written + ",\"instances\":[{\"name\":" + c.written +
                           ",\"version\":1,\"is_free_weekend\":false,\"path\":" + c.written + "}],\"last_played\":" +
                           c.written + ",\"settings_version\":1}");
    // What we write reads back as the same record.
    auto pretty = vorn::json::settings_to_pretty_json(settings).value();
    // Reading back the pretty form proves that its whitespace and escapes are valid input for the
    // reader.
    auto back = vorn::json::parse_settings_file(pretty);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, settings);
  }
}

TEST(SettingsWriter, PathThatIsNotUtf8IsRefused) {
  // Each of these paths holds a byte sequence that is not valid UTF-8.
  const std::string bad[] = {"/games/\xFF", "/games/\xC3", "/games/\xED\xA0\x80", "/games/\xC0\xAF"};
  for (const auto& path : bad) {
    const Settings in_install{path, {}, std::nullopt, 1};
    // The bad path sits in the second instance, after a valid one, so the check must reach past
    // the first instance.
    const Settings in_instance{"/i", {{"n", 1, true, "/ok"}, {"m", 1, true, path}}, std::nullopt, 1};
    for (const Settings& s : {in_install, in_instance}) {
      // Both renderers must refuse with the same message, whichever field holds the bad path.
      for (auto render : {vorn::json::settings_to_pretty_json, vorn::json::settings_to_compact_json}) {
        auto text = render(s);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().kind(), vorn::Error::Kind::Json);
        EXPECT_EQ(text.error().message(), "path contains invalid UTF-8 characters");
      }
    }
  }
}

}  // namespace
