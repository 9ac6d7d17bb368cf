/*
 * Tests the time-played store: `parse_time_played` and `time_played_to_json` as a strict JSON
 * format, and the file operations that keep `time_played.json` in a base directory beside the
 * settings file. Each file test makes a `TempHome` and creates its base directory. It then drives
 * `record_start`, `add_time_played`, `move_time_played`, `forget_time_played`, `start_run` and
 * `count_run` against that directory. Results are checked through `read_time_played` or the raw
 * file text. Damaged content is left untouched by reading and is moved to a
 * `time_played.json.damaged-` copy only when something is written, with a notice on stderr.
 */
#include "games/time_played.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>
#include <string>

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using vorn::games::PlayTime;
using vorn::games::PlayTimes;
using vorn::test::read_file;
using vorn::test::TempHome;
using vorn::test::write_file;

TEST(TimePlayed, ReadsStrictly) {
  // Each pair is an input and a fragment its error message must contain; matching with find lets
  // later rows check only the tail of the message. The two `last_start` rows refuse a non-integer
  // and a value one past the largest signed 64-bit integer, and the last row refuses trailing text
  // after an otherwise valid object.
  const std::pair<std::string, std::string> refused[] = {
      {"", "time played: [json.exception.parse_error.101]"},
      {"[]", "time played: expected an object"},
      {"{}", "time played: missing field `instances`"},
      {R"({"instances": []})", "time played: `instances` is not an object"},
      {R"({"instances": {"a": 5}})", "time played: the entry of a is not an object"},
      {R"({"instances": {"a": {}}})", "time played: the entry of a needs a non-negative integer `total_seconds`"},
      {R"({"instances": {"a": {"total_seconds": -1}}})", "needs a non-negative integer `total_seconds`"},
      {R"({"instances": {"a": {"total_seconds": 1.5}}})", "needs a non-negative integer `total_seconds`"},
      {R"({"instances": {"a": {"total_seconds": 1, "last_start": "x"}}})", "`last_start` that is not an integer"},
      {R"({"instances": {"a": {"total_seconds": 1, "last_start": 9223372036854775808}}})", "`last_start` out of range"},
      {R"({"instances": {}} x)", "time played: [json.exception.parse_error.101]"},
  };
  for (const auto& [text, message] : refused) {
    auto times = vorn::games::parse_time_played(text);
    ASSERT_FALSE(times) << text;
    EXPECT_NE(times.error().message().find(message), std::string::npos) << times.error().message();
    // Every refusal, including a plain parse failure, is reported as `Kind::Json`.
    EXPECT_EQ(times.error().kind(), vorn::Error::Kind::Json);
  }

  // Unknown fields inside an entry (`more`) and at the top level (`later`) are accepted and
  // dropped, and a null or absent `last_start` both read as `nullopt`.
  auto times = vorn::games::parse_time_played(
      R"({"instances": {"a": {"total_seconds": 12000, "last_start": 1700000000, "more": true},)"
      R"( "b": {"total_seconds": 0, "last_start": null}, "c": {"total_seconds": 3}}, "later": 1})");
  ASSERT_TRUE(times) << times.error().message();
  EXPECT_EQ(*times, (PlayTimes{{"a", {12000, 1700000000}}, {"b", {0, std::nullopt}}, {"c", {3, std::nullopt}}}));
  // What is written reads back the same.
  EXPECT_EQ(vorn::games::parse_time_played(vorn::games::time_played_to_json(*times, true)).value(), *times);
  // With false the output is compact, and this exact comparison relies on `total_seconds` being
  // written before `last_start`.
  EXPECT_EQ(vorn::games::time_played_to_json({{"a", {5, 7}}}, false),
            R"({"instances":{"a":{"total_seconds":5,"last_start":7}}})");
}

TEST(TimePlayed, CountsBesideTheSettingsAndNeverInThem) {
  TempHome home;
  const fs::path base = home.base();
  fs::create_directories(base);
  write_file(home.settings_file(), "settings stay as they are");
  // A missing `time_played.json` reads as an empty map, not an error, and the settings file beside
  // it is never read as time data.
  EXPECT_EQ(vorn::games::read_time_played(base).value(), PlayTimes{});

  // `record_start` sets `last_start` to 100 without adding seconds; the two additions then give 60
  // + 30 = 90, while b, never started, keeps `last_start` null.
  ASSERT_TRUE(vorn::games::record_start(base, "a", 100));
  ASSERT_TRUE(vorn::games::add_time_played(base, "a", 60));
  ASSERT_TRUE(vorn::games::add_time_played(base, "a", 30));
  ASSERT_TRUE(vorn::games::add_time_played(base, "b", 5));
  EXPECT_EQ(vorn::games::read_time_played(base).value(), (PlayTimes{{"a", {90, 100}}, {"b", {5, std::nullopt}}}));
  EXPECT_EQ(read_file(home.settings_file()), "settings stay as they are");
  // The stored file is pretty-printed with two-space indentation and no trailing newline, and the
  // settings file keeps its exact text.
  EXPECT_EQ(read_file(base / "time_played.json"),
            "{\n  \"instances\": {\n    \"a\": {\n      \"total_seconds\": 90,\n      \"last_start\": 100\n    },\n"
            "    \"b\": {\n      \"total_seconds\": 5,\n      \"last_start\": null\n    }\n  }\n}");
}

TEST(TimePlayed, MovingFollowsARenameAndForgettingADeletion) {
  TempHome home;
  const fs::path base = home.base();
  fs::create_directories(base);
  // Nothing stored for either name: no file is made for it.
  ASSERT_TRUE(vorn::games::move_time_played(base, "a", "b"));
  EXPECT_FALSE(fs::exists(base / "time_played.json"));

  ASSERT_TRUE(vorn::games::add_time_played(base, "a", 60));
  ASSERT_TRUE(vorn::games::add_time_played(base, "stale", 7));
  ASSERT_TRUE(vorn::games::add_time_played(base, "other", 1));
  // Moving onto an existing name replaces that entry rather than adding to it: stale's 7 seconds
  // are dropped, it ends with a's 60, and a is gone.
  ASSERT_TRUE(vorn::games::move_time_played(base, "a", "stale"));
  EXPECT_EQ(vorn::games::read_time_played(base).value(), (PlayTimes{{"other", {1, std::nullopt}}, {"stale", {60, std::nullopt}}}));
  // A name with no time of its own leaves the new name with none.
  ASSERT_TRUE(vorn::games::move_time_played(base, "none", "other"));
  // other held 1 second; moving the absent `none` onto it erased other's entry.
  EXPECT_EQ(vorn::games::read_time_played(base).value(), (PlayTimes{{"stale", {60, std::nullopt}}}));
  // A deleted instance's time goes.
  ASSERT_TRUE(vorn::games::forget_time_played(base, "stale"));
  EXPECT_EQ(vorn::games::read_time_played(base).value(), PlayTimes{});
}

// The copies kept aside beside the file, oldest name first.
std::vector<std::string> kept_aside(const fs::path& base) {
  std::vector<std::string> copies;
  for (const auto& entry : fs::directory_iterator(base)) {
    if (entry.path().filename().string().starts_with("time_played.json.damaged")) copies.push_back(read_file(entry.path()));
  }
  // Sorting by contents gives an order that does not depend on how the directory is iterated.
  std::sort(copies.begin(), copies.end());
  return copies;
}

TEST(TimePlayed, EveryDamagedFileIsKeptAsideUnderANameOfItsOwn) {
  TempHome home;
  const fs::path base = home.base();
  fs::create_directories(base);
  // A truncated text that cannot parse.
  const std::string first = "{\"instances\": {\"a\": {\"total_";
  write_file(base / "time_played.json", first);
  EXPECT_FALSE(vorn::games::read_time_played(base));
  // Reading leaves it as it is.
  EXPECT_EQ(read_file(base / "time_played.json"), first);

  testing::internal::CaptureStderr();
  // Adding onto the damaged file still succeeds: the file is set aside under a `damaged-` name
  // reported on stderr, and counting restarts from empty, so a holds 10.
  ASSERT_TRUE(vorn::games::add_time_played(base, "a", 10));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("time_played.json.damaged-"), std::string::npos);
  EXPECT_EQ(vorn::games::read_time_played(base).value(), (PlayTimes{{"a", {10, std::nullopt}}}));

  // Damaged again within the same second: the first copy stays as it was.
  const std::string second = "[360000]";
  // This second damage can fall in the same second as the first set-aside, so its copy must get a
  // distinct name or it would overwrite the first.
  write_file(base / "time_played.json", second);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(vorn::games::add_time_played(base, "a", 5));
  testing::internal::GetCapturedStderr();
  // Both copies survive; sorted by contents, `[` sorts before `{`, so the second damaged text
  // comes first.
  EXPECT_EQ(kept_aside(base), (std::vector<std::string>{second, first}));
}

TEST(TimePlayed, ABadEntryCostsOnlyThatEntryAndTheWindowHearsWhich) {
  TempHome home;
  const fs::path base = home.base();
  fs::create_directories(base);
  // good is valid, bad has a negative `total_seconds`, and worse is not an object.
  write_file(base / "time_played.json",
             R"({"instances": {"good": {"total_seconds": 360000, "last_start": null},)"
             R"( "bad": {"total_seconds": -4}, "worse": 7}})");
  // The good entry is read as it is; nothing changes by reading.
  EXPECT_EQ(vorn::games::read_time_played(base).value(), (PlayTimes{{"good", {360000, std::nullopt}}}));

  testing::internal::CaptureStderr();
  // Each dropped entry is reported by name, in the order it appears in the file, together with the
  // path of the copy kept for it.
  auto taken = vorn::games::set_damaged_time_played_aside(base);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(taken);
  ASSERT_EQ(taken->size(), 2u);
  EXPECT_EQ((*taken)[0].entry, "bad");
  EXPECT_EQ((*taken)[1].entry, "worse");
  EXPECT_TRUE((*taken)[0].kept_as.starts_with((base / "time_played.json.damaged-").string()));
  // One copy holds the whole original text for all bad entries, which is why `-4` is found in it.
  EXPECT_EQ(kept_aside(base).size(), 1u);
  EXPECT_NE(kept_aside(base)[0].find("-4"), std::string::npos);
  EXPECT_EQ(vorn::games::read_time_played(base).value(), (PlayTimes{{"good", {360000, std::nullopt}}}));
  // Set aside once: a second look finds nothing more to take.
  EXPECT_TRUE(vorn::games::set_damaged_time_played_aside(base).value().empty());
}

TEST(TimePlayed, ARunAddsOnlyWhatIsNewUnderTheNameItHasNowAndNothingOnceForgotten) {
  TempHome home;
  const fs::path base = home.base();
  fs::create_directories(base);
  ASSERT_TRUE(vorn::games::add_time_played(base, "a", 100));
  // `start_run` ties run1 to instance a; `count_run` adds the given seconds to whichever name
  // holds the run and returns that name.
  ASSERT_TRUE(vorn::games::start_run(base, "a", "run1", 1700000000));
  EXPECT_EQ(vorn::games::count_run(base, "run1", 60, false).value(), "a");
  EXPECT_EQ(vorn::games::count_run(base, "run1", 90, false).value(), "a");
  // 100 + 60 + 90 = 190.
  EXPECT_EQ(vorn::games::read_time_played(base).value().at("a").total_seconds, 190u);
  // Renamed while it runs: the run goes with the time.
  ASSERT_TRUE(vorn::games::move_time_played(base, "a", "b"));
  EXPECT_EQ(vorn::games::run_holder(base, "run1"), "b");
  // The last count adds 100 to b for 200 in all, and `last_start` stays as `start_run` set it.
  EXPECT_EQ(vorn::games::count_run(base, "run1", 100, true).value(), "b");
  EXPECT_EQ(vorn::games::read_time_played(base).value(), (PlayTimes{{"b", {200, 1700000000}}}));

  // Deleted while it runs: what the run adds later is forgotten with it.
  ASSERT_TRUE(vorn::games::start_run(base, "b", "run2", 1700000100));
  ASSERT_TRUE(vorn::games::forget_time_played(base, "b"));
  // Once the holder is forgotten, `count_run` adds nothing, recreates no entry and returns
  // `nullopt`.
  EXPECT_EQ(vorn::games::count_run(base, "run2", 500, true).value(), std::nullopt);
  EXPECT_EQ(vorn::games::read_time_played(base).value(), PlayTimes{});
}

}  // namespace
