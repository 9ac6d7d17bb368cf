/*
 * Tests the preferences record. parse_preferences reads JSON text strictly, filling defaults for
 * absent keys and ignoring unknown ones. load_preferences and store_preferences keep
 * preferences.json in the base folder beside the settings file. A store keeps keys it does not
 * read, never touches the settings file, and sets a damaged file aside before writing.
 */
#include "preferences/preferences.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using vorn::preferences::Preferences;
using vorn::test::read_file;
using vorn::test::write_file;

TEST(Preferences, ReadStrictlyWithDefaultsForWhatIsMissing) {
  // An empty object gives the default-constructed record, so every key is optional.
  EXPECT_EQ(vorn::preferences::parse_preferences("{}").value(), Preferences{});
  EXPECT_EQ(vorn::preferences::parse_preferences(
                R"({"when_game_starts": "close", "language": "pt-BR", "instance_sort": "time_played", "later": 1})")
                .value(),
            (Preferences{.when_game_starts = "close", .language = "pt-BR", .instance_sort = "time_played"}));
  // Each text fails with a Json error: it is empty, it is not an object, it has an unknown or
  // wrongly typed choice, or its language looks like a path.
  for (const std::string text : {"", "[]", R"({"when_game_starts": "hide"})", R"({"when_game_starts": 1})",
                                 R"({"language": "../../etc"})", R"({"instance_sort": "size"})"}) {
    SCOPED_TRACE(text);
    auto read = vorn::preferences::parse_preferences(text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), vorn::Error::Kind::Json);
  }
}

TEST(Preferences, KeptBesideTheSettingsWhichStayAsTheyAreAndUnknownKeysSurvive) {
  vorn::test::TempHome home;
  const fs::path base = home.base();
  fs::create_directories(base);
  write_file(home.settings_file(), "settings stay as they are");
  // With no preferences.json, loading gives the defaults.
  EXPECT_EQ(vorn::preferences::load_preferences(base).value(), Preferences{});
  EXPECT_FALSE(fs::exists(base / "preferences.json"));  // reading made nothing

  write_file(base / "preferences.json", R"({"from_a_later_version": [1, 2], "language": "de"})");
  const Preferences chosen{.when_game_starts = "minimise", .language = "", .instance_sort = "version"};
  ASSERT_TRUE(vorn::preferences::store_preferences(base, chosen));
  EXPECT_EQ(vorn::preferences::load_preferences(base).value(), chosen);
  // The unknown key from the file survives the store, so keys this code does not read are not
  // lost.
  EXPECT_NE(read_file(base / "preferences.json").find("from_a_later_version"), std::string::npos);
  EXPECT_EQ(read_file(home.settings_file()), "settings stay as they are");

  // A damaged file is kept aside, never overwritten.
  write_file(base / "preferences.json", "{\"when_game_starts\": ");
  EXPECT_FALSE(vorn::preferences::load_preferences(base));
  // Standard error is captured around this store, which may report the damaged file it sets aside.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(vorn::preferences::store_preferences(base, chosen));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(vorn::preferences::load_preferences(base).value(), chosen);
  int copies = 0;
  for (const auto& entry : fs::directory_iterator(base)) {
    if (entry.path().filename().string().starts_with("preferences.json.damaged-")) {
      ++copies;
      EXPECT_EQ(read_file(entry.path()), "{\"when_game_starts\": ");
    }
  }
  // Exactly one set-aside copy exists, and it holds the broken text unchanged.
  EXPECT_EQ(copies, 1);
}

}  // namespace
