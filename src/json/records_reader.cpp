// The strict typed reader for Settings and Instance.
//
// nlohmann/json does the tokenizing and hands us SAX events; this file only
// checks the shape of the records and builds them. The same handler serves
// the settings file (with line and column, fed by a counting input iterator)
// and command arguments that the bridge already parsed (walked as events,
// without a position).

#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "json/records.hpp"
#include "json/utf8.hpp"
#include "shell/args.hpp"

namespace vorn::json {
namespace {

using Json = nlohmann::json;
// Marks an object frame with no field pending (before a key, or after an unknown one) and an array
// frame whose length was not stated.
constexpr std::size_t npos = static_cast<std::size_t>(-1);

// Where the lexer is in the text. Updated by CountingIterator as nlohmann
// pulls characters.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;  // bytes consumed on the current line
  // The place before the last character was taken; after_number reports it, since the lexer reads
  // one character past a number before the handler hears of it.
  std::size_t previous_line = 1;
  std::size_t previous_column = 0;
  bool end_seen = false;  // the lexer asked past the last character
};

// An input iterator over the text that counts lines and columns.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  // Every copy the library makes shares the one TextPosition through this pointer, so the begin
  // and end iterators and postfix copies all move and see the same counts.
  CountingIterator(const char* at, TextPosition* position) : at_(at), position_(position) {}

  // nlohmann takes a NUL byte for the end of its input, which would hide whatever follows it.
  // Handed over as another control character, it is refused like any other stray byte.
  reference operator*() const { return *at_ == '\0' ? '\x01' : *at_; }
  CountingIterator& operator++() {
    position_->previous_line = position_->line;
    position_->previous_column = position_->column;
    if (*at_ == '\n') {
      ++position_->line;
      position_->column = 0;
    } else {
      ++position_->column;
    }
    ++at_;
    return *this;
  }
  // The returned copy shares the position, so the one advance is counted once.
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  // nlohmann compares with the end before every read, so this is where we
  // learn that it looked past the last character.
  bool operator==(const CountingIterator& other) const {
    const bool same = at_ == other.at_;
    // Once set this stays set for the rest of the parse; it tells after_number that no character
    // beyond the number was read.
    if (same) position_->end_seen = true;
    return same;
  }

 private:
  const char* at_;
  TextPosition* position_;
};

// What the next value must be. Skip stands for the value of an unknown key, which is read and
// thrown away; Overflow for a fifth element of a record's array form.
enum class Slot { Settings, Instance, Instances, Path, Text, OptionalText, Bool, U8, I32, Skip, Overflow };

// Each record's three tables line up by index: key i, the slot of its value and bit i of the
// required mask. The array form takes the same order, element i filling slot i.
constexpr Slot settings_slots[4] = {Slot::Path, Slot::Instances, Slot::OptionalText, Slot::I32};
constexpr const char* settings_keys[4] = {"install_location", "instances", "last_played", "settings_version"};
// Bits 0, 1 and 3: install_location, instances and settings_version must be given; last_played may
// be left out.
constexpr unsigned settings_required = 0b1011;
constexpr Slot instance_slots[4] = {Slot::Text, Slot::U8, Slot::Bool, Slot::Path};
constexpr const char* instance_keys[4] = {"name", "version", "is_free_weekend", "path"};
// All four instance fields are required.
constexpr unsigned instance_required = 0b1111;

// Wording for the expected half of a type error. Skip and Overflow have none of their own:
// scalar_mismatch sends Overflow to overflow(), and Skip values are consumed before any mismatch
// is checked.
const char* expected_text(Slot slot) {
  switch (slot) {
    case Slot::Settings: return "struct Settings";
    case Slot::Instance: return "struct Instance";
    case Slot::Instances: return "a sequence";
    case Slot::Path: return "path string";
    case Slot::Text:
    case Slot::OptionalText: return "a string";
    case Slot::Bool: return "a boolean";
    case Slot::U8: return "u8";
    case Slot::I32: return "i32";
    case Slot::Skip:
    case Slot::Overflow: break;
  }
  return "a value";
}

std::string invalid_type(const std::string& found, Slot slot) { return shell::invalid_type(found, expected_text(slot)); }

// One open container. An object frame learns which field comes next from each key, an array frame
// uses its element count as the field index, an instance list adds one Instance per element, and a
// skip frame only counts nesting until its value closes.
struct Frame {
  enum class Kind { SettingsObject, SettingsArray, InstanceObject, InstanceArray, InstanceList, Skip };
  Kind kind;
  Settings* settings = nullptr;
  // Points into the owning list's vector; it stays valid because this frame is popped at the end
  // of its record, before the next element appends another Instance.
  Instance* instance = nullptr;
  std::size_t field = npos;     // objects: the field whose value comes next; arrays: elements read
  std::size_t declared = npos;  // arrays: element count when known in advance
  unsigned seen = 0;            // objects: fields given
  std::set<std::string> keys{};  // objects: every key given, for duplicates
  std::size_t depth = 0;        // skipped values: nesting level
};

// File mode adds line and column to messages, refuses duplicate keys and words a fifth element as
// trailing characters; Argument mode has no position to report.
enum class Mode { File, Argument };

// Builds a record from SAX events. The slot the next value must fill comes from the top frame, or
// from root_ when the stack is empty; an accepted value is stored, then value_done moves the frame
// on. Any handler returning false stops the parse, with error_ holding the reason.
class RecordHandler {
 public:
  RecordHandler(Slot root, Mode mode, const TextPosition* position) : root_(root), mode_(mode), position_(position) {}

  // settings is filled when the root is a Settings; instance only when the root is an Instance.
  Settings settings;
  Instance instance;
  const std::string& error() const { return error_; }

  // --- nlohmann SAX interface ---
  bool null() {
    if (consumed_by_skip()) return true;
    const Slot slot = current_slot();
    if (slot == Slot::OptionalText) {
      target_settings().last_played.reset();
      return value_done();
    }
    return scalar_mismatch(slot, "null");
  }

  // Only is_free_weekend takes a boolean.
  bool boolean(bool value) {
    if (consumed_by_skip()) return true;
    const Slot slot = current_slot();
    if (slot == Slot::Bool) {
      target_instance().is_free_weekend = value;
      return value_done();
    }
    return scalar_mismatch(slot, std::string("boolean `") + (value ? "true" : "false") + "`");
  }

  bool number_integer(std::int64_t value) {
    // Zero and positive values take the unsigned path, so the walker's signed integers and the
    // lexer's unsigned ones meet the same range checks.
    if (value >= 0) return number_unsigned(static_cast<std::uint64_t>(value));
    if (consumed_by_skip()) return true;
    const Slot slot = current_slot();
    // Only settings_version takes a negative number, down to the i32 minimum; -2147483649 fails as
    // an invalid value.
    if (slot == Slot::I32) {
      if (value >= std::numeric_limits<std::int32_t>::min()) {
        target_settings().settings_version = static_cast<std::int32_t>(value);
        return value_done();
      }
      return fail("invalid value: " + shell::describe_integer(value) + ", expected i32", after_number());
    }
    // A negative version is a wrong value rather than a wrong type, so the message names u8 as
    // what was expected.
    if (slot == Slot::U8) return fail("invalid value: " + shell::describe_integer(value) + ", expected u8", after_number());
    return scalar_mismatch(slot, shell::describe_integer(value), after_number());
  }

  bool number_unsigned(std::uint64_t value) {
    if (consumed_by_skip()) return true;
    const Slot slot = current_slot();
    // version takes 0 to 255 and settings_version 0 to 2147483647; 256 for version fails with an
    // invalid-value message, not a type one.
    if (slot == Slot::U8) {
      if (value <= 255) {
        target_instance().version = static_cast<std::uint8_t>(value);
        return value_done();
      }
      return fail("invalid value: " + shell::describe_unsigned(value) + ", expected u8", after_number());
    }
    if (slot == Slot::I32) {
      if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        target_settings().settings_version = static_cast<std::int32_t>(value);
        return value_done();
      }
      return fail("invalid value: " + shell::describe_unsigned(value) + ", expected i32", after_number());
    }
    return scalar_mismatch(slot, shell::describe_unsigned(value), after_number());
  }

  // No field takes a fraction, so any float is a type mismatch, 1.0 included.
  bool number_float(double value, const std::string& /*text*/) {
    if (consumed_by_skip()) return true;
    return scalar_mismatch(current_slot(), shell::describe_float(value), after_number());
  }

  // The three text slots all store through store_text, which picks the member by field index.
  bool string(std::string& value) {
    if (consumed_by_skip()) return true;
    const Slot slot = current_slot();
    switch (slot) {
      case Slot::Path:
      case Slot::Text:
      case Slot::OptionalText:
        store_text(std::move(value));
        return value_done();
      default:
        return scalar_mismatch(slot, shell::describe_string(value));
    }
  }

  // Only the walker can hand over a binary value, from an already built json; it is refused.
  bool binary(nlohmann::json::binary_t&) { return fail("binary values are not JSON", here()); }

  // Inside a skipped value an object only deepens the skip, and an unknown key's object opens one.
  // A Settings root fills the handler's own settings; an Instance slot, at the root or in the
  // list, gets an Instance from new_instance.
  bool start_object(std::size_t /*elements*/) {
    if (skipping()) return ++stack_.back().depth, true;
    const Slot slot = current_slot();
    switch (slot) {
      case Slot::Skip:
        return push_skip();
      case Slot::Settings:
        stack_.push_back({.kind = Frame::Kind::SettingsObject, .settings = &settings});
        return true;
      case Slot::Instance:
        stack_.push_back({.kind = Frame::Kind::InstanceObject, .instance = new_instance()});
        return true;
      default:
        return scalar_mismatch(slot, "map");
    }
  }

  bool key(std::string& name) {
    if (skipping()) return true;
    Frame& frame = stack_.back();
    const bool is_settings = frame.kind == Frame::Kind::SettingsObject;
    const char* const* keys = is_settings ? settings_keys : instance_keys;
    // Duplicates are looked for only in File mode: a parsed argument object already has distinct
    // keys. The check comes before matching, so a repeated unknown key fails too.
    if (mode_ == Mode::File && !frame.keys.insert(name).second) {
      return fail("duplicate field `" + name + "`", here());
    }
    // An unknown key leaves field at npos, so its value is skipped. A known key sets its bit in
    // seen whatever its value turns out to be.
    frame.field = npos;
    for (std::size_t i = 0; i < 4; ++i) {
      if (name == keys[i]) {
        frame.field = i;
        frame.seen |= 1u << i;
        break;
      }
    }
    return true;
  }

  bool end_object() {
    if (skipping()) return end_skip();
    // Moved out before the pop, which would destroy it.
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    const bool is_settings = frame.kind == Frame::Kind::SettingsObject;
    const unsigned required = is_settings ? settings_required : instance_required;
    const char* const* keys = is_settings ? settings_keys : instance_keys;
    // Required fields are checked in index order and the first missing one is named: a settings
    // object lacking both instances and settings_version reports "missing field `instances`".
    for (std::size_t i = 0; i < 4; ++i) {
      if ((required & (1u << i)) && !(frame.seen & (1u << i))) {
        return fail(std::string("missing field `") + keys[i] + "`", here());
      }
    }
    // An absent last_played leaves the settings with none.
    if (is_settings && !(frame.seen & 0b0100)) settings.last_played.reset();
    return value_done();
  }

  // The array form fills a record's fields by position; declared keeps the stated length for the
  // Argument-mode overflow message. An instance list starts from empty and takes any number of
  // elements.
  bool start_array(std::size_t elements) {
    if (skipping()) return ++stack_.back().depth, true;
    const Slot slot = current_slot();
    switch (slot) {
      case Slot::Skip:
        return push_skip();
      case Slot::Settings:
        stack_.push_back({.kind = Frame::Kind::SettingsArray, .settings = &settings, .field = 0, .declared = elements});
        return true;
      case Slot::Instance:
        stack_.push_back(
            {.kind = Frame::Kind::InstanceArray, .instance = new_instance(), .field = 0, .declared = elements});
        return true;
      case Slot::Instances:
        target_settings().instances.clear();
        stack_.push_back({.kind = Frame::Kind::InstanceList, .settings = &target_settings(), .field = 0});
        return true;
      default:
        return scalar_mismatch(slot, "sequence");
    }
  }

  bool end_array() {
    if (skipping()) return end_skip();
    const Frame& frame = stack_.back();
    // The array form needs all four elements: three give "invalid length 3, expected struct
    // Settings with 4 elements". A fifth fails on arrival as Overflow, and an instance list may be
    // empty.
    if (frame.kind != Frame::Kind::InstanceList && frame.field < 4) {
      const char* name = frame.kind == Frame::Kind::SettingsArray ? "Settings" : "Instance";
      return fail("invalid length " + std::to_string(frame.field) + ", expected struct " + name + " with 4 elements",
                  here());
    }
    stack_.pop_back();
    return value_done();
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/, const nlohmann::detail::exception& ex) {
    // A number too large for a double; the library's text would echo all of its digits.
    if (ex.id == 406) return fail("number out of range", after_number());
    return fail(syntax_message(ex.what()), here());
  }

  // --- for the argument walker ---
  // True when the next value would be skipped; the walker then does not descend.
  bool next_is_skipped() const { return !skipping() && current_slot() == Slot::Skip; }
  // Counts the skipped value as read without visiting it.
  bool skip_value() { return value_done(); }

 private:
  // A place in the text; {0, 0} in Argument mode, where fail leaves it out anyway.
  struct Where {
    std::size_t line;
    std::size_t column;
  };

  bool skipping() const { return !stack_.empty() && stack_.back().kind == Frame::Kind::Skip; }

  // A scalar inside a skipped value, or the whole value of an unknown key.
  bool consumed_by_skip() {
    if (skipping()) return true;
    // The whole value of an unknown key is a scalar: value_done clears the field so the next key
    // starts afresh.
    if (current_slot() != Slot::Skip) return false;
    value_done();
    return true;
  }

  Slot current_slot() const {
    if (stack_.empty()) return root_;
    const Frame& frame = stack_.back();
    switch (frame.kind) {
      case Frame::Kind::SettingsObject:
        return frame.field == npos ? Slot::Skip : settings_slots[frame.field];
      case Frame::Kind::InstanceObject:
        return frame.field == npos ? Slot::Skip : instance_slots[frame.field];
      // In the array form `["/games", [], null, 3]` the elements fill Path, Instances,
      // OptionalText and I32 in turn; a fifth would be Overflow.
      case Frame::Kind::SettingsArray:
        return frame.field < 4 ? settings_slots[frame.field] : Slot::Overflow;
      case Frame::Kind::InstanceArray:
        return frame.field < 4 ? instance_slots[frame.field] : Slot::Overflow;
      case Frame::Kind::InstanceList:
        return Slot::Instance;
      case Frame::Kind::Skip:
        return Slot::Skip;
    }
    return Slot::Skip;
  }

  // The record the top frame writes into; with an empty stack, the handler's own.
  Settings& target_settings() { return stack_.empty() ? settings : *stack_.back().settings; }
  Instance& target_instance() { return stack_.empty() ? instance : *stack_.back().instance; }

  // At the root, the handler's instance; inside an instance list, a new element appended to that
  // list's settings.
  Instance* new_instance() {
    if (stack_.empty()) return &instance;
    Settings& owner = *stack_.back().settings;
    owner.instances.emplace_back();
    return &owner.instances.back();
  }

  // Relies on the slot tables: text slots sit only at settings indexes 0 and 2 and instance
  // indexes 0 and 3, so any index but 0 means last_played or path.
  void store_text(std::string value) {
    const Frame& frame = stack_.back();
    switch (frame.kind) {
      case Frame::Kind::SettingsObject:
      case Frame::Kind::SettingsArray:
        if (frame.field == 0) {
          frame.settings->install_location = std::move(value);
        } else {
          frame.settings->last_played = std::move(value);
        }
        break;
      default:
        if (frame.field == 0) {
          frame.instance->name = std::move(value);
        } else {
          frame.instance->path = std::move(value);
        }
    }
  }

  // A value has been read into the slot at the top of the stack.
  bool value_done() {
    // The root value itself needs no bookkeeping.
    if (stack_.empty()) return true;
    Frame& frame = stack_.back();
    switch (frame.kind) {
      case Frame::Kind::SettingsObject:
      case Frame::Kind::InstanceObject:
        // Object frames wait for the next key; array and list frames count one more element.
        frame.field = npos;
        break;
      default:
        ++frame.field;
    }
    return true;
  }

  bool push_skip() {
    // Depth 1 for the container just opened; nested opens add one, and end_skip counts down to 0,
    // then pops and counts the skipped value as read in its parent.
    stack_.push_back({.kind = Frame::Kind::Skip, .depth = 1});
    return true;
  }

  bool end_skip() {
    if (--stack_.back().depth > 0) return true;
    stack_.pop_back();
    return value_done();
  }

  bool scalar_mismatch(Slot slot, const std::string& found) { return scalar_mismatch(slot, found, here()); }
  bool scalar_mismatch(Slot slot, const std::string& found, Where where) {
    if (slot == Slot::Overflow) return overflow(where);
    return fail(invalid_type(found, slot), where);
  }

  // A fifth element in the array form.
  bool overflow(Where where) {
    // In Argument mode the message carries the stated element count, so five elements give
    // "invalid length 5, expected fewer elements in array".
    if (mode_ == Mode::File) return fail("trailing characters", where);
    return fail("invalid length " + std::to_string(stack_.back().declared) + ", expected fewer elements in array",
                where);
  }

  Where here() const {
    if (!position_) return {0, 0};
    return {position_->line, position_->column};
  }
  // The lexer reads one character past a number before reporting it.
  Where after_number() const {
    // For `300}` the lexer has already taken the `}`, so the previous place is the one just after
    // the last digit. Once the end was seen, no character beyond the number was read and the
    // current place is right.
    if (!position_ || position_->end_seen) return here();
    return {position_->previous_line, position_->previous_column};
  }

  bool fail(std::string message, Where where) {
    if (mode_ == Mode::File) {
      message += " at line " + std::to_string(where.line) + " column " + std::to_string(where.column);
    }
    error_ = std::move(message);
    return false;
  }

  // Turns nlohmann's syntax error text into a short message of our own.
  std::string syntax_message(std::string_view what) const {
    std::string_view detail = what;
    // Keeps the text from "syntax error" on, dropping the library's own marker and position.
    if (auto at = detail.find("syntax error"); at != std::string_view::npos) {
      detail.remove_prefix(at);
    }
    std::string_view context;
    // Before " - " stands what was being parsed (object key, object separator, object, array);
    // after it, what went wrong.
    if (auto dash = detail.find(" - "); dash != std::string_view::npos) {
      context = detail.substr(0, dash);
      detail.remove_prefix(dash + 3);
    }
    auto starts = [&](std::string_view prefix) { return detail.substr(0, prefix.size()) == prefix; };
    // Matching the end keeps "object key" and "object separator" apart from a plain " object".
    auto in = [&](std::string_view name) { return context.ends_with(name); };

    if (detail.ends_with("expected end of input")) return "trailing characters";
    if (starts("unexpected end of input")) {
      if (in("object key") || in("object separator") || in(" object")) return "EOF while parsing an object";
      if (in(" array")) return "EOF while parsing a list";
      return "EOF while parsing a value";
    }
    if (starts("invalid string: missing closing quote")) return "EOF while parsing a string";
    if (starts("invalid string: control character")) {
      return "control character (\\u0000-\\u001F) found while parsing a string";
    }
    if (starts("invalid string: forbidden character after backslash") || starts("invalid string: '\\u'")) {
      return "invalid escape";
    }
    // U+D800 is tested before the general surrogate case, which would also match it.
    if (starts("invalid string: surrogate U+D800")) return "lone leading surrogate in hex escape";
    if (starts("invalid string: surrogate")) return "invalid unicode code point";
    if (starts("invalid string: ill-formed UTF-8")) return "invalid UTF-8 in string";
    if (starts("invalid number")) return "invalid number";
    // A byte-order mark, or an unknown word where a value should start.
    if (starts("invalid BOM") || starts("invalid literal")) return "expected value";
    if (starts("unexpected")) {
      if (in("object key")) return "key must be a string";
      if (in("object separator")) return "expected `:`";
      if (in(" object")) return "expected `,` or `}`";
      if (in(" array")) return "expected `,` or `]`";
      return "expected value";
    }
    // Anything new from the library: keep its own words, without its marker, the token dump
    // or an echo of the input.
    if (detail.starts_with("[json.exception.")) {
      if (auto end = detail.find("] "); end != std::string_view::npos) detail.remove_prefix(end + 2);
    }
    detail = detail.substr(0, detail.find("; last read"));
    detail = detail.substr(0, detail.find(" '"));
    // Longer text is cut to 200 bytes and marked with "...".
    constexpr std::size_t longest = 200;
    if (detail.size() > longest) return std::string(detail.substr(0, longest)) + "...";
    return std::string(detail);
  }

  // root_ is what the top-level value must be; position_ is shared with the iterators and null for
  // arguments.
  Slot root_;
  Mode mode_;
  const TextPosition* position_;
  std::vector<Frame> stack_;
  std::string error_;
};

// Feeds an already parsed value to the handler as SAX events. Skipped values
// are not visited, and the handler refuses anything nested deeper than a
// record, so the recursion stays shallow.
bool walk(const Json& value, RecordHandler& handler) {
  // A skipped value is never entered, so an unknown key's value adds neither work nor depth.
  if (handler.next_is_skipped()) return handler.skip_value();
  switch (value.type()) {
    case Json::value_t::null:
      return handler.null();
    case Json::value_t::boolean:
      return handler.boolean(value.get<bool>());
    case Json::value_t::number_integer:
      // Non-negative values stored as signed reach number_unsigned through number_integer.
      return handler.number_integer(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return handler.number_unsigned(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return handler.number_float(value.get<double>(), {});
    case Json::value_t::string: {
      // A copy, as the handler's string takes a mutable reference.
      std::string text = value.get<std::string>();
      return handler.string(text);
    }
    case Json::value_t::object: {
      if (!handler.start_object(value.size())) return false;
      // Members come in the object's own order; fields are matched by name, so that order does not
      // matter.
      for (const auto& [name, member] : value.items()) {
        std::string key = name;
        if (!handler.key(key) || !walk(member, handler)) return false;
      }
      return handler.end_object();
    }
    case Json::value_t::array: {
      if (!handler.start_array(value.size())) return false;
      for (const auto& element : value) {
        if (!walk(element, handler)) return false;
      }
      return handler.end_array();
    }
    case Json::value_t::binary: {
      Json::binary_t bytes = value.get_binary();
      return handler.binary(bytes);
    }
    case Json::value_t::discarded:
      break;
  }
  // A discarded value is handed over as null, which only last_played accepts.
  return handler.null();
}

}  // namespace

// A leading byte-order mark is refused by hand, with the place and words of a value that cannot
// start.
Result<Settings> parse_settings_file(std::string_view text) {
  // nlohmann would skip a byte-order mark silently; in this file it is not whitespace.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(Error::json("expected value at line 1 column 1"));
  // The iterators move this position and the handler reads it for its messages.
  TextPosition position;
  RecordHandler handler(Slot::Settings, Mode::File, &position);
  const CountingIterator first(text.data(), &position);
  const CountingIterator last(text.data() + text.size(), &position);
  // Strict parsing makes anything after the value an error, and the last argument leaves comments
  // unaccepted.
  if (!Json::sax_parse(first, last, &handler, Json::input_format_t::json, true, false)) {
    return std::unexpected(Error::json(handler.error()));
  }
  return std::move(handler.settings);
}

std::expected<Settings, std::string> settings_from_argument(const nlohmann::json& value) {
  // Arguments have no text: no position, no duplicate-key check, and messages without " at line".
  RecordHandler handler(Slot::Settings, Mode::Argument, nullptr);
  if (!walk(value, handler)) return std::unexpected(handler.error());
  return std::move(handler.settings);
}

// With an Instance root, new_instance fills the handler's own instance.
std::expected<Instance, std::string> instance_from_argument(const nlohmann::json& value) {
  RecordHandler handler(Slot::Instance, Mode::Argument, nullptr);
  if (!walk(value, handler)) return std::unexpected(handler.error());
  return std::move(handler.instance);
}

}  // namespace vorn::json
