/*
 * Loads the app and permission JSON from the source tree once, at static initialisation, and
 * checks what the parsers make of them. Then it feeds make_context good and broken combinations of
 * config, permissions, icon and assets. Each broken combination must fail with an error text
 * naming its cause, and the good one must succeed.
 */
#include "shell/context.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace {

// If the file cannot be opened the result is an empty string, which then fails to parse and does
// not stop the test run.
std::string read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string app_json = read(VORN_SOURCE_DIR "/config/app.json");
const std::string permissions_json = read(VORN_SOURCE_DIR "/config/permissions.json");
// 32 × 32 pixels × 4 RGBA bytes = 4096, matching the dimensions passed in data() and the size
// BuildsFromTheShippedData checks.
const std::vector<std::uint8_t> icon(32 * 32 * 4, 0x80);
const std::uint8_t index_data[] = {0x0b, 0x00, 0x80, 0x00, 0x03};  // any bytes: only the key is checked here
// The window's url index.html must resolve to this key. Without it make_context fails, as the
// first bad-data case shows.
const shell::Asset index_asset{"/index.html", index_data, sizeof index_data, 0};

shell::ContextData data(std::string_view config, std::string_view permissions, std::span<const shell::Asset> assets) {
  return {config, permissions, icon, 32, 32, assets};
}

TEST(Configuration, TheShippedWindowAndIdentity) {
  auto config = shell::parse_app_config(app_json);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->product_name, "vorn-launcher");
  EXPECT_EQ(config->version, "0.1.0");
  EXPECT_EQ(config->identifier, "io.vorn.launcher");
  ASSERT_EQ(config->windows.size(), 1u);
  const shell::WindowConfig& window = config->windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "vorn-launcher");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(std::pair(window.width, window.height), std::pair(800, 600));
  EXPECT_TRUE(window.resizable && window.maximizable && window.minimizable && window.closable && window.decorations);
  EXPECT_TRUE(window.visible && window.focus && window.drag_drop);
  EXPECT_FALSE(window.fullscreen || window.maximized);
}

TEST(Configuration, TheShippedPermissionList) {
  auto acl = shell::parse_permissions(permissions_json);
  ASSERT_TRUE(acl) << acl.error();
  // Names are matched whole here: window|title is granted, yet window|set_title is refused.
  for (const char* granted :
       {"plugin:dialog|open", "plugin:dialog|confirm", "plugin:dialog|message", "plugin:dialog|ask",
        "plugin:dialog|save", "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
        "plugin:event|emit_to", "plugin:app|name", "plugin:app|version", "plugin:opener|open_url",
        "plugin:opener|reveal_item_in_dir", "plugin:window|title", "plugin:window|inner_size",
        "plugin:webview|internal_toggle_devtools", "plugin:tray|set_title", "plugin:path|join"}) {
    EXPECT_TRUE(acl->allows("main", granted)) << granted;
  }
  for (const char* refused : {"plugin:opener|open_path", "plugin:window|set_title", "plugin:window|close",
                              "plugin:window|set_size", "plugin:window|set_position", "plugin:webview|set_webview_size",
                              "plugin:fs|read_file", "plugin:shell|execute", "get_settings_command"}) {
    EXPECT_FALSE(acl->allows("main", refused)) << refused;
  }
  // The URL scope admits an https address but not a file URL.
  EXPECT_TRUE(acl->url_in_scope("main", "https://example.com"));
  EXPECT_FALSE(acl->url_in_scope("main", "file:///tmp"));
}

TEST(Context, BuildsFromTheShippedData) {
  auto context = shell::make_context(data(app_json, permissions_json, {&index_asset, 1}));
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->icon.rgba.size(), 4096u);
  EXPECT_EQ(context->assets.size(), 1u);
}

TEST(Context, BadDataIsReportedNotAccepted) {
  struct Case {
    std::string config;
    std::string permissions;
    bool with_index;
    std::string error_part;
  };
  // Each row breaks one thing: no index asset, a config that is not an object, a string width, a
  // window without label, a missing product name, a grant naming an undefined set, and a
  // permissions object without sets. The error text must contain error_part.
  const Case cases[] = {
      {app_json, permissions_json, false, "start page index.html"},
      {"not json", permissions_json, true, "not a JSON object"},
      {R"({"product_name": "x", "version": "1", "windows": [{"label": "main", "width": "wide"}]})", permissions_json,
       true, "width"},
      {R"({"product_name": "x", "version": "1", "windows": [{"width": 10, "height": 10}]})", permissions_json, true,
       "no label"},
      {R"({"version": "1", "windows": []})", permissions_json, true, "product name"},
      {app_json, R"({"sets": {}, "grants": [{"windows": ["main"], "sets": ["core:nothing"]}]})", true,
       "unknown permission set core:nothing"},
      {app_json, R"({"grants": []})", true, "malformed"},
  };
  for (const Case& c : cases) {
    std::span<const shell::Asset> assets;
    if (c.with_index) assets = {&index_asset, 1};
    auto context = shell::make_context(data(c.config, c.permissions, assets));
    ASSERT_FALSE(context) << c.error_part;
    EXPECT_NE(context.error().find(c.error_part), std::string::npos) << context.error();
  }
  // 100 bytes is not 32 × 32 × 4 = 4096, so the icon is refused with an error that mentions the
  // 32x32 size.
  std::vector<std::uint8_t> short_icon(100);
  auto context = shell::make_context({app_json, permissions_json, short_icon, 32, 32, {&index_asset, 1}});
  ASSERT_FALSE(context);
  EXPECT_NE(context.error().find("32x32"), std::string::npos) << context.error();
}

}  // namespace
