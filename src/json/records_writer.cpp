// The two JSON forms the core writes: the pretty file form and the compact
// form for the page. Keys always come in field order, so we write the text
// ourselves instead of going through nlohmann's sorted objects.

#include <string>

#include "json/records.hpp"
#include "json/utf8.hpp"

namespace vorn::json {
namespace {

constexpr const char* bad_path = "path contains invalid UTF-8 characters";
constexpr const char* bad_text = "string contains invalid UTF-8 characters";

// Writes members one per line (pretty) or back to back (compact).
class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  void open(char bracket) {
    out_.push_back(bracket);
    ++depth_;
    first_ = true;
  }
  void close(char bracket) {
    --depth_;
    if (!first_) newline();  // an empty container stays on its opening line: []
    out_.push_back(bracket);
    first_ = false;
  }
  void key(const char* name) {
    member();
    append_json_string(out_, name);
    out_ += pretty_ ? ": " : ":";
  }
  // An array element that is itself a container.
  void element() { member(); }
  void raw(std::string_view text) {
    out_ += text;
    first_ = false;
  }
  void text(std::string_view value) {
    append_json_string(out_, value);
    first_ = false;
  }
  std::string take() { return std::move(out_); }

 private:
  void member() {
    if (!first_) out_.push_back(',');
    newline();
    first_ = true;
  }
  void newline() {
    if (!pretty_) return;
    out_.push_back('\n');
    out_.append(2 * depth_, ' ');
  }

  bool pretty_;
  int depth_ = 0;
  bool first_ = true;
  std::string out_;
};

Result<void> check(const Settings& settings) {
  if (!is_valid_utf8(settings.install_location)) return std::unexpected(Error::json(bad_path));
  for (const Instance& instance : settings.instances) {
    if (!is_valid_utf8(instance.path)) return std::unexpected(Error::json(bad_path));
    if (!is_valid_utf8(instance.name)) return std::unexpected(Error::json(bad_text));
  }
  if (settings.last_played && !is_valid_utf8(*settings.last_played)) return std::unexpected(Error::json(bad_text));
  return {};
}

Result<std::string> render(const Settings& settings, bool pretty) {
  if (auto valid = check(settings); !valid) return std::unexpected(valid.error());
  Writer w(pretty);
  w.open('{');
  w.key("install_location");
  w.text(settings.install_location);
  w.key("instances");
  w.open('[');
  for (const Instance& instance : settings.instances) {
    w.element();
    w.open('{');
    w.key("name");
    w.text(instance.name);
    w.key("version");
    w.raw(std::to_string(instance.version));
    w.key("is_free_weekend");
    w.raw(instance.is_free_weekend ? "true" : "false");
    w.key("path");
    w.text(instance.path);
    w.close('}');
  }
  w.close(']');
  w.key("last_played");
  if (settings.last_played) {
    w.text(*settings.last_played);
  } else {
    w.raw("null");
  }
  w.key("settings_version");
  w.raw(std::to_string(settings.settings_version));
  w.close('}');
  return w.take();
}

}  // namespace

Result<std::string> settings_to_pretty_json(const Settings& settings) { return render(settings, true); }
Result<std::string> settings_to_compact_json(const Settings& settings) { return render(settings, false); }

}  // namespace vorn::json
