#pragma once

// Everything the shell needs before it opens a window, fixed at build time.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.hpp"
#include "shell/assets.hpp"

namespace shell {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url = "index.html";  // a page of the app; "index.html" is shown at "/"
  int width = 800;
  int height = 600;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool drag_drop = true;  // the shell takes file drops; the view never navigates to a dropped file
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::vector<std::string> authors;
  std::vector<WindowConfig> windows;
};

struct Icon {
  std::vector<std::uint8_t> rgba;  // 8-bit RGBA, row by row
  int width = 0;
  int height = 0;
};

struct Context {
  AppConfig config;
  Acl acl;
  Icon icon;
  AssetTable assets;
};

std::expected<AppConfig, std::string> parse_app_config(std::string_view json_text);
// {"sets": {name: [command, ...]}, "grants": [{"windows": [...], "sets": [...], "url_scope": [...]}]}
std::expected<Acl, std::string> parse_permissions(std::string_view json_text);

struct ContextData {
  std::string_view config_json;
  std::string_view permissions_json;
  std::span<const std::uint8_t> icon_rgba;
  int icon_width = 0;
  int icon_height = 0;
  std::span<const Asset> assets;
};

// Parses and checks the compiled-in data: every window's start page must be among the assets.
std::expected<Context, std::string> make_context(const ContextData& data);

}  // namespace shell
