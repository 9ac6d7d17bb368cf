// libFuzzer target for the readers of the small stores beside the settings: time played, launch
// options and the settings file. Every input goes through each of them. What a reader accepts
// must come back unchanged from its writer, and the strict reader of a store must agree with
// its entry-by-entry reader.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "games/time_played.hpp"
#include "json/records.hpp"
#include "launch_options/options.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void time_played(std::string_view text) {
  using namespace vorn::games;
  const auto entries = parse_time_played_entries(text);
  const auto strict = parse_time_played(text);
  // Strict reading fails exactly when the document does, or when some entry is bad.
  check(strict.has_value() == (entries.has_value() && entries->bad.empty()));
  if (!entries) return;
  if (strict) check(*strict == entries->times);
  for (const BadEntry& bad : entries->bad) check(!bad.problem.empty() && !entries->times.contains(bad.name));
  for (const bool pretty : {false, true}) {
    const auto again = parse_time_played(time_played_to_json(entries->times, pretty));
    check(again && *again == entries->times);
  }
}

void launch_options(std::string_view text) {
  using namespace vorn::launch_options;
  const auto entries = parse_options_entries(text);
  const auto strict = parse_options_file(text);
  check(strict.has_value() == (entries.has_value() && entries->bad.empty()));
  if (!entries) return;
  if (strict) check(*strict == entries->options);
  for (const BadEntry& bad : entries->bad) check(!bad.problem.empty() && !entries->options.contains(bad.path));
  const auto written = render_options_file(entries->options);
  check(written.has_value());
  const auto again = parse_options_file(*written);
  check(again && *again == entries->options);
}

void settings(std::string_view text) {
  using namespace vorn::json;
  const auto read = parse_settings_file(text);
  if (!read) return;
  for (const auto& write : {settings_to_compact_json, settings_to_pretty_json}) {
    const auto written = write(*read);
    check(written.has_value());
    const auto again = parse_settings_file(*written);
    check(again && *again == *read);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  time_played(text);
  launch_options(text);
  settings(text);
  return 0;
}
