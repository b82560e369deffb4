#pragma once
// The configuration compiled into the program (quillmoor.conf.json at the top of the repository)
// and the start-up record built from it once per run.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/embedded_assets.hpp"

namespace qm {

struct WindowConfig {
  std::string label;
  std::string url;  // the embedded page
  std::string title;
  int width = 0;
  int height = 0;
  std::optional<int> min_width, min_height, max_width, max_height;
  std::optional<int> x, y;
  bool center = false;
  bool create = true;
  bool visible = true;
  bool focus = true;      // takes the focus when created
  bool focusable = true;  // can take the focus later
  bool decorations = true;
  bool transparent = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool drag_drop = true;
  bool all_workspaces = false;
  bool content_protected = false;
};

// Web-view settings shared by every window.
struct WebViewConfig {
  bool javascript = true;
  bool zoom_hotkeys = false;
  bool incognito = false;
  bool devtools = false;
};

struct SecurityConfig {
  std::optional<std::string> csp;
  bool freeze_prototype = false;
  bool asset_protocol = false;
};

struct DevUrl {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  std::string path;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};

struct PackageRecord {
  std::string name;  // the product name
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;  // the package's own name
};

struct BuiltInConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;  // in creation order
  WebViewConfig webview;
  SecurityConfig security;
  bool with_global_script = false;
  DevUrl dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
};

// The default window icon: 32 x 32 RGBA pixels, compiled in and used where they lie.
struct WindowIcon {
  int width;
  int height;
  const std::uint8_t* rgba;
};
const WindowIcon& default_window_icon();

// What the shell is started with; built once, then only read.
struct StartupRecord {
  BuiltInConfig config;
  PackageRecord package;
  const WindowIcon* icon;
  EmbeddedAssets assets;
};

// Reads the compiled-in configuration; throws std::runtime_error where a value does not parse.
BuiltInConfig parse_built_in_config(std::string_view json_text);
SemVer parse_semver(std::string_view text);
DevUrl parse_dev_url(std::string_view text);

StartupRecord build_generated_context(EmbeddedAssets assets);

// The configuration file's text, embedded at build time.
std::string_view built_in_config_text();

}  // namespace qm
