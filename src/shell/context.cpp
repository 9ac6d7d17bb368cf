/*
 * Turns the embedded configuration texts into a Context. The application config JSON becomes an
 * AppConfig with its windows, and the permission JSON becomes an Acl whose grants expand named
 * command sets. make_context parses both, then checks the window icon's byte count and each
 * window's start page against the assets before putting them together. Failures come back as
 * std::expected error strings that describe the first problem found.
 */
#include "shell/context.hpp"

#include <nlohmann/json.hpp>

namespace shell {
namespace {

using nlohmann::json;

// Reads `object[key]` into `out` when present; a value of the wrong type is an error.
template <typename T>
bool read_optional(const json& object, const char* key, T& out, std::string& error) {
  // An absent key leaves out untouched, so whatever the struct already holds stays in place.
  auto it = object.find(key);
  if (it == object.end()) return true;
  try {
    // get<T> throws on a type mismatch, for example a string stored where a number is read. The
    // message then names the field.
    out = it->get<T>();
    return true;
  } catch (const json::exception& e) {
    error = std::string("field `") + key + "`: " + e.what();
    return false;
  }
}

std::expected<json, std::string> parse_object(std::string_view text, const char* what) {
  // With exceptions off, a syntax error yields a discarded value, which is reported with the same
  // text as valid JSON that is not an object.
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::unexpected(std::string(what) + " is not a JSON object");
  return value;
}

std::expected<WindowConfig, std::string> parse_window(const json& object) {
  if (!object.is_object()) return std::unexpected("a window entry is not an object");
  WindowConfig window;
  std::string error;
  // The && chain stops at the first failing field, so error holds only that field's message.
  bool ok =
      read_optional(object, "label", window.label, error) && read_optional(object, "title", window.title, error) &&
      read_optional(object, "url", window.url, error) && read_optional(object, "width", window.width, error) &&
      read_optional(object, "height", window.height, error) &&
      read_optional(object, "resizable", window.resizable, error) &&
      read_optional(object, "maximizable", window.maximizable, error) &&
      read_optional(object, "minimizable", window.minimizable, error) &&
      read_optional(object, "closable", window.closable, error) &&
      read_optional(object, "decorations", window.decorations, error) &&
      read_optional(object, "visible", window.visible, error) && read_optional(object, "focus", window.focus, error) &&
      read_optional(object, "fullscreen", window.fullscreen, error) &&
      read_optional(object, "maximized", window.maximized, error) &&
      read_optional(object, "drag_drop", window.drag_drop, error);
  if (!ok) return std::unexpected(error);
  // A window must have a non-empty label; route checks the ACL by the window's label.
  if (window.label.empty()) return std::unexpected("a window has no label");
  // Width and height must both be positive. A window that leaves either out fails here unless the
  // struct's own value is positive.
  if (window.width <= 0 || window.height <= 0) return std::unexpected("window " + window.label + " has no size");
  return window;
}

}  // namespace

std::expected<AppConfig, std::string> parse_app_config(std::string_view json_text) {
  auto document = parse_object(json_text, "the application configuration");
  if (!document) return std::unexpected(document.error());
  AppConfig config;
  std::string error;
  // windows starts as an empty list, so a configuration without windows yields zero windows rather
  // than an error.
  json windows = json::array();
  bool ok = read_optional(*document, "product_name", config.product_name, error) &&
            read_optional(*document, "version", config.version, error) &&
            read_optional(*document, "identifier", config.identifier, error) &&
            read_optional(*document, "description", config.description, error) &&
            read_optional(*document, "authors", config.authors, error) &&
            read_optional(*document, "windows", windows, error);
  if (!ok) return std::unexpected(error);
  if (config.product_name.empty() || config.version.empty()) {
    return std::unexpected("the application configuration lacks a product name or version");
  }
  // Reading into a json value accepts any type, so the list shape has to be checked here.
  if (!windows.is_array()) return std::unexpected("field `windows` is not a list");
  for (const json& entry : windows) {
    auto window = parse_window(entry);
    // The first bad window aborts the whole configuration.
    if (!window) return std::unexpected(window.error());
    config.windows.push_back(std::move(*window));
  }
  return config;
}

std::expected<Acl, std::string> parse_permissions(std::string_view json_text) {
  auto document = parse_object(json_text, "the permission list");
  if (!document) return std::unexpected(document.error());
  try {
    // at throws for a missing "sets" or "grants" key. The catch below turns that, and any element
    // of the wrong type, into a malformed-list error.
    const json& sets = document->at("sets");
    std::vector<Acl::Grant> grants;
    for (const json& entry : document->at("grants")) {
      Acl::Grant grant;
      grant.windows = entry.at("windows").get<std::vector<std::string>>();
      // The commands of all named sets are merged into the grant. An unknown set name rejects the
      // whole permission list.
      for (const std::string& set : entry.at("sets").get<std::vector<std::string>>()) {
        auto found = sets.find(set);
        if (found == sets.end()) return std::unexpected("unknown permission set " + set);
        for (const std::string& command : found->get<std::vector<std::string>>()) grant.commands.insert(command);
      }
      // url_scope is optional; without it the grant keeps whatever Grant holds by default.
      if (auto scope = entry.find("url_scope"); scope != entry.end()) {
        grant.url_scope = scope->get<std::vector<std::string>>();
      }
      grants.push_back(std::move(grant));
    }
    return Acl(std::move(grants));
  } catch (const json::exception& e) {
    return std::unexpected(std::string("the permission list is malformed: ") + e.what());
  }
}

std::expected<Context, std::string> make_context(const ContextData& data) {
  auto config = parse_app_config(data.config_json);
  if (!config) return std::unexpected(config.error());
  auto acl = parse_permissions(data.permissions_json);
  if (!acl) return std::unexpected(acl.error());
  // The icon must be exactly width*height*4 bytes, so a 32x32 icon needs 4096. The sizes are
  // widened to size_t before multiplying, so that large dimensions do not overflow int.
  if (data.icon_width <= 0 || data.icon_height <= 0 ||
      data.icon_rgba.size() !=
          static_cast<std::size_t>(data.icon_width) * static_cast<std::size_t>(data.icon_height) * 4) {
    return std::unexpected("the window icon is not " + std::to_string(data.icon_width) + "x" +
                           std::to_string(data.icon_height) + " RGBA pixels");
  }
  AssetTable assets(data.assets);
  for (const WindowConfig& window : config->windows) {
    // Window URLs get the same leading slash that AssetTable::lookup adds. Only the exact key is
    // accepted here, not the .html or index.html fallbacks.
    std::string key = window.url.starts_with('/') ? window.url : "/" + window.url;
    if (assets.find(key) == nullptr)
      return std::unexpected("the start page " + window.url + " is not among the page assets");
  }
  // The icon bytes are copied into a vector owned by the Context.
  Icon icon{std::vector<std::uint8_t>(data.icon_rgba.begin(), data.icon_rgba.end()), data.icon_width, data.icon_height};
  return Context{std::move(*config), std::move(*acl), std::move(icon), assets};
}

}  // namespace shell
