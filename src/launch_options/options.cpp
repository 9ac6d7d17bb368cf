/*
 * Turns the three typed launch-option fields into a LaunchPlan, words refusals for the page and
 * for diagnostics, and writes and reads the options file. plan splits wrapper and arguments with
 * split_words, tagging any split refusal with its field, then reads the environment lines itself.
 * parse_options_entries keeps readable entries and sets bad ones aside; parse_options_file is its
 * strict form. A parser callback tracks keys per open object, because the JSON parser itself does
 * not refuse a key given twice.
 */
#include "launch_options/options.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <vector>

#include "launch_options/words.hpp"

namespace vorn::launch_options {
namespace {

// Each split problem maps to the Refusal problem of the same name. MissingEquals and BadName have
// no split form; only environment lines raise them.
Refusal::Problem from_split(SplitRefusal::Problem problem) {
  switch (problem) {
    case SplitRefusal::Problem::UnclosedSingleQuote:
      return Refusal::Problem::UnclosedSingleQuote;
    case SplitRefusal::Problem::UnclosedDoubleQuote:
      return Refusal::Problem::UnclosedDoubleQuote;
    case SplitRefusal::Problem::TrailingBackslash:
      return Refusal::Problem::TrailingBackslash;
    case SplitRefusal::Problem::NulCharacter:
      return Refusal::Problem::NulCharacter;
  }
  return Refusal::Problem::NulCharacter;
}

// Keeps the split's character position; line stays 0 because these fields are one line.
std::expected<std::vector<std::string>, Refusal> split_field(std::string_view text, Refusal::Field field) {
  auto words = split_words(text);
  if (!words) {
    return std::unexpected(
        Refusal{.field = field, .problem = from_split(words.error().problem), .position = words.error().position});
  }
  return std::move(*words);
}

// Accepts [A-Za-z_][A-Za-z0-9_]*: "1X" fails on its first character, "_A1" passes.
bool is_name(std::string_view name) {
  if (name.empty()) return false;
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name.front())) return false;
  for (const char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// An empty line counts as blank too.
bool is_blank_line(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

std::string_view field_name(Refusal::Field field) {
  switch (field) {
    case Refusal::Field::Arguments:
      return "arguments";
    case Refusal::Field::Environment:
      return "environment";
    case Refusal::Field::Wrapper:
      return "wrapper";
  }
  return "";
}

std::string_view problem_name(Refusal::Problem problem) {
  switch (problem) {
    case Refusal::Problem::UnclosedSingleQuote:
      return "unclosed-single-quote";
    case Refusal::Problem::UnclosedDoubleQuote:
      return "unclosed-double-quote";
    case Refusal::Problem::TrailingBackslash:
      return "trailing-backslash";
    case Refusal::Problem::NulCharacter:
      return "nul-character";
    case Refusal::Problem::MissingEquals:
      return "missing-equals";
    case Refusal::Problem::BadName:
      return "bad-name";
  }
  return "";
}

std::string describe(const Refusal& refusal) {
  std::string text(field_name(refusal.field));
  if (refusal.line > 0) text += ", line " + std::to_string(refusal.line);
  text += ": ";
  switch (refusal.problem) {
    case Refusal::Problem::UnclosedSingleQuote:
      text += "unclosed single quote";
      break;
    case Refusal::Problem::UnclosedDoubleQuote:
      text += "unclosed double quote";
      break;
    case Refusal::Problem::TrailingBackslash:
      text += "a backslash at the end escapes nothing";
      break;
    case Refusal::Problem::NulCharacter:
      text += "a NUL character cannot be passed to a program";
      break;
    case Refusal::Problem::MissingEquals:
      text += "expected NAME=value";
      break;
    case Refusal::Problem::BadName:
      text += "\"" + refusal.name + "\" is not a variable name";
      break;
  }
  if (refusal.position > 0) text += " (character " + std::to_string(refusal.position) + ")";
  return text;
}

// Wrapper is split before arguments, so when both are bad the wrapper's refusal is returned.
std::expected<LaunchPlan, Refusal> plan(const LaunchOptions& options) {
  LaunchPlan result;
  auto wrapper = split_field(options.wrapper, Refusal::Field::Wrapper);
  if (!wrapper) return std::unexpected(wrapper.error());
  result.wrapper = std::move(*wrapper);
  auto arguments = split_field(options.arguments, Refusal::Field::Arguments);
  if (!arguments) return std::unexpected(arguments.error());
  result.arguments = std::move(*arguments);

  const std::string_view text = options.environment;
  std::size_t number = 0;
  for (std::size_t start = 0; start <= text.size(); ++number) {
    // On the last line find gives npos, which min clamps to the text's end.
    const auto end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (is_blank_line(line)) continue;
    const auto refuse = [&](Refusal::Problem problem, std::string name = {}) {
      return std::unexpected(Refusal{
          .field = Refusal::Field::Environment, .problem = problem, .line = number + 1, .name = std::move(name)});
    };
    // Checked before trimming so the NUL is found wherever it sits in the line.
    if (line.find('\0') != std::string_view::npos) return refuse(Refusal::Problem::NulCharacter);
    // Cannot be npos here: a non-blank line has a character outside " \t\r".
    line.remove_prefix(line.find_first_not_of(" \t"));
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return refuse(Refusal::Problem::MissingEquals);
    // The name is everything before the first '=', untrimmed: " A =1" gives "A ", which fails
    // is_name. The value keeps later '=' signs, e.g. "A=b=c" gives "b=c".
    std::string name(line.substr(0, equals));
    if (!is_name(name)) return refuse(Refusal::Problem::BadName, std::move(name));
    std::string value(line.substr(equals + 1));
    // Removing the earlier pair before appending makes the later line win and move to the end:
    // "A=1\nB=2\nA=3" gives B=2 then A=3.
    std::erase_if(result.environment, [&](const auto& entry) { return entry.first == name; });
    result.environment.emplace_back(std::move(name), std::move(value));
  }
  return result;
}

// A lone "/" is kept because size must stay above one; "/g/a//" becomes "/g/a".
std::string path_key(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// The map yields paths in sorted order. The strict handler makes invalid UTF-8 throw, which is
// caught and returned as a Json error.
Result<std::string> render_options_file(const OptionsByPath& options) {
  nlohmann::ordered_json instances = nlohmann::ordered_json::object();
  for (const auto& [path, entry] : options) {
    instances[path] = nlohmann::ordered_json{
        {"arguments", entry.arguments}, {"environment", entry.environment}, {"wrapper", entry.wrapper}};
  }
  nlohmann::ordered_json file{{"instances", std::move(instances)}};
  try {
    return file.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(Error::json(e.what()));
  }
}

namespace {

// One instance's entry: exactly the three string fields.
Result<LaunchOptions> read_entry(const std::string& path, const nlohmann::json& entry) {
  const auto field = [&](const char* key) -> Result<std::string> {
    const auto found = entry.find(key);
    if (found == entry.end() || !found->is_string()) {
      return std::unexpected(Error::json("\"" + path + "\": \"" + key + "\" is missing or not a string"));
    }
    return found->get<std::string>();
  };
  if (!entry.is_object()) return std::unexpected(Error::json("\"" + path + "\" is not an object"));
  // With exactly three keys, all three of which must be found below, no other key can be present.
  if (entry.size() != 3) {
    return std::unexpected(Error::json("\"" + path + "\": expected the keys arguments, environment and wrapper"));
  }
  auto arguments = field("arguments");
  if (!arguments) return std::unexpected(arguments.error());
  auto environment = field("environment");
  if (!environment) return std::unexpected(environment.error());
  auto wrapper = field("wrapper");
  if (!wrapper) return std::unexpected(wrapper.error());
  return LaunchOptions{
      .arguments = std::move(*arguments), .environment = std::move(*environment), .wrapper = std::move(*wrapper)};
}

}  // namespace

Result<ParsedOptions> parse_options_entries(std::string_view text) {
  // Keys seen in each open object, to refuse a key given twice.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  int duplicate_depth = 0;
  std::string current_path;    // the entry being read
  std::string duplicate_owner;  // the entry that holds a key twice
  // Depth 2 keys are the paths under "instances", and depth 3 keys sit inside an entry. Only the
  // first duplicate anywhere is recorded, with its depth and owning path.
  const nlohmann::json::parser_callback_t watch = [&](int depth, nlohmann::json::parse_event_t event,
                                                      nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::key && depth == 2) current_path = parsed.get<std::string>();
    if (event == Event::object_start) open_objects.emplace_back();
    if (event == Event::object_end && !open_objects.empty()) open_objects.pop_back();
    // A second key with the same name in the same object fails the set insert.
    if (event == Event::key && !open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second &&
        duplicate.empty()) {
      duplicate = parsed.get<std::string>();
      duplicate_depth = depth;
      duplicate_owner = current_path;
    }
    return true;
  };
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text.begin(), text.end(), watch);
  } catch (const nlohmann::json::exception& e) {
    // "[json.exception.parse_error.101] parse error at ...": the tag means nothing to a user.
    std::string_view message = e.what();
    // Keeps the text after the first "] ", the library's tag prefix.
    if (message.starts_with("[json.exception.")) message.remove_prefix(message.find("] ") + 2);
    return std::unexpected(Error::json(std::string(message)));
  }
  // A key twice inside an entry spoils only that entry (the parser kept one of the values);
  // twice at the top or among the paths spoils the whole file.
  if (!duplicate.empty() && duplicate_depth <= 2) {
    return std::unexpected(Error::json("duplicate key \"" + duplicate + "\""));
  }
  if (!document.is_object()) return std::unexpected(Error::json("expected an object"));
  if (document.size() != 1 || !document.contains("instances")) {
    return std::unexpected(Error::json("expected an object with the one key \"instances\""));
  }
  const auto& instances = document["instances"];
  if (!instances.is_object()) return std::unexpected(Error::json("\"instances\" is not an object"));
  ParsedOptions result;
  for (const auto& [path, entry] : instances.items()) {
    auto options = read_entry(path, entry);
    // An entry that reads fine but held a duplicate key is still set aside, since the parser kept
    // only one of its values.
    if (options && !(duplicate_depth > 2 && path == duplicate_owner)) {
      result.options[path] = std::move(*options);
    } else {
      // A read error takes precedence over the duplicate message for the same entry.
      std::string problem = options ? "\"" + path + "\": a key is given twice (\"" + duplicate + "\")"
                                    : options.error().message();
      // Compact dump with replace, so the entry's text cannot throw on bad UTF-8.
      result.bad.push_back({path, entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                            std::move(problem)});
    }
  }
  return result;
}

// The error is the first bad entry in the order instances.items() gives.
Result<OptionsByPath> parse_options_file(std::string_view text) {
  auto parsed = parse_options_entries(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->bad.empty()) return std::unexpected(Error::json(parsed->bad.front().problem));
  return std::move(parsed->options);
}

}  // namespace vorn::launch_options
