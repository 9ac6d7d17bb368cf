#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

namespace vorn::launch_options {

// The launch options of one instance, kept exactly as the user typed them.
struct LaunchOptions {
  std::string arguments{};    // words added after the game's path
  std::string environment{};  // one NAME=value a line
  std::string wrapper{};      // a program (looked up on PATH) and its words, run with the game's path after them
  [[nodiscard]] bool empty() const { return arguments.empty() && environment.empty() && wrapper.empty(); }
  friend bool operator==(const LaunchOptions&, const LaunchOptions&) = default;
};

// Why options were refused; the page words it in the user's language from these parts.
struct Refusal {
  enum class Field { Arguments, Environment, Wrapper };
  enum class Problem {
    UnclosedSingleQuote,
    UnclosedDoubleQuote,
    TrailingBackslash,
    NulCharacter,
    MissingEquals,  // an environment line without "="
    BadName,        // a variable name that is not [A-Za-z_][A-Za-z0-9_]*
  };
  Field field;
  Problem problem;
  std::size_t line = 0;      // environment lines count from 1; 0 for the one-line fields
  std::size_t position = 0;  // the character the problem is at, from 1; 0 when not one character
  std::string name{};        // the refused variable name
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// "environment, line 2: "1X" is not a variable name ...", for diagnostics.
std::string describe(const Refusal& refusal);
// Stable names for the page: "arguments", "unclosed-single-quote", ...
std::string_view field_name(Refusal::Field field);
std::string_view problem_name(Refusal::Problem problem);

// What a launch with these options runs.
struct LaunchPlan {
  std::vector<std::string> wrapper;    // empty: no wrapper
  std::vector<std::string> arguments;  // after the game's path
  std::vector<std::pair<std::string, std::string>> environment;  // added to the launcher's, in order
  friend bool operator==(const LaunchPlan&, const LaunchPlan&) = default;
};

// Splits the fields (see words.hpp) and reads the environment lines; blank lines are skipped,
// a value is everything after the first "=" as typed. A later line for a name replaces an earlier one.
std::expected<LaunchPlan, Refusal> plan(const LaunchOptions& options);

// The options file's text, and reading it back. Reading is strict: one object
// {"instances": {path: {"arguments": s, "environment": s, "wrapper": s}}}, every key present
// once, no other key, every value a string; anything else is a Json error.
using OptionsByPath = std::map<std::string, LaunchOptions>;
Result<std::string> render_options_file(const OptionsByPath& options);
Result<OptionsByPath> parse_options_file(std::string_view text);
// The same, but an entry that cannot be read costs only that entry: it is given back in `bad`
// with its JSON text, and the others are read. A file not of the shape above is still an error.
struct BadEntry {
  std::string path;
  std::string text;
  std::string problem;
};
struct ParsedOptions {
  OptionsByPath options;
  std::vector<BadEntry> bad;
};
Result<ParsedOptions> parse_options_entries(std::string_view text);

// The key of an instance's options: its path without trailing slashes, so "/g/a/" and "/g/a" meet.
std::string path_key(std::string_view path);

// The options file, <base>/launch_options.json, found the same way for reading and writing.
Result<std::string> options_file();

// The options stored for an instance (empty when none); an Io or Json error when the file
// cannot be read, is damaged as a whole, or the instance's own entry is.
Result<LaunchOptions> load_options(const std::string& instance_path);
// Stores the options of one instance (empty options remove its entry) and keeps the others.
// The caller has checked them with plan(). What cannot be read of the file (all of it, or some
// entries) is first kept aside under a name of its own, never over an earlier copy.
Result<void> store_options(const std::string& instance_path, const LaunchOptions& options);
// The instance at `instance_path` was deleted: its options go.
Result<void> forget_options(const std::string& instance_path);

}  // namespace vorn::launch_options
