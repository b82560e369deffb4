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
  std::string page;  // the embedded page
  std::string title;
  int width = 0;  // inner size, logical pixels
  int height = 0;
  std::optional<int> min_width, min_height, max_width, max_height;
  std::optional<int> x, y;
  bool centred = false;
  bool created_at_start = true;
  bool visible_when_created = true;
  bool focused_when_created = true;
  bool can_take_focus = true;
  bool system_frame = true;
  bool transparent = false;
  bool resizable = true;
  bool maximize_allowed = true;
  bool minimize_allowed = true;
  bool close_allowed = true;
  bool starts_maximized = false;
  bool full_screen = false;
  bool always_on_top = false;
  bool always_below = false;
  bool listed_in_taskbar = true;
  bool shadow = true;
  bool takes_dropped_files = true;
  bool on_every_desktop = false;
  bool content_protected = false;
};

// Web-view settings shared by every window.
struct WebViewConfig {
  bool scripts_enabled = true;
  bool keyboard_zoom = false;
  bool private_browsing = false;
  bool developer_tools = false;
};

struct SecurityConfig {
  std::optional<std::string> content_security_policy;
  bool freeze_prototype = false;
  bool local_file_scheme_enabled = false;
};

struct DevelopmentAddress {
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
  WebViewConfig web_view;
  SecurityConfig security;
  bool global_script_object = false;
  DevelopmentAddress development_address;
  std::string frontend_folder;
  std::vector<std::string> packaging_icons;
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
DevelopmentAddress parse_development_address(std::string_view text);

StartupRecord build_generated_context(EmbeddedAssets assets);

// The configuration file's text, embedded at build time.
std::string_view built_in_config_text();

}  // namespace qm
