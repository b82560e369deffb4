#pragma once
// Reading the arguments of the shell's facility commands ("plugin:<facility>|<command>"). Errors
// are CommandErrors in the wording of the program's own argument reader.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qm::shell {

// Event names and web-view labels: letters, digits, "-", "/", ":" and "_", at least one.
bool is_valid_name(std::string_view name);

// For a granted facility command that this shell has no implementation of.
std::string facility_unimplemented_text(std::string_view command);

// "plugin:webview|create_webview": a child web view of window `window_label`, at a logical
// position and size inside the window's content area.
struct ChildViewRequest {
  std::string window_label;
  std::string label;
  std::string url;
  int x = 0;
  int y = 0;
  int width = 1;
  int height = 1;
  bool transparent = false;
  bool focus = false;
};
ChildViewRequest read_create_webview(const json& args);

// A pair of coordinates (x, y or width, height) tagged with its unit.
struct Placement {
  std::string label;
  bool physical = true;  // else logical
  double first = 0;
  double second = 0;
};
// "plugin:webview|set_webview_position": `label` and `value` {Physical|Logical: {x, y}}.
Placement read_webview_position(const json& args);
// "plugin:webview|set_webview_size": `label` and `value` {Physical|Logical: {width, height}}.
Placement read_webview_size(const json& args);
// "plugin:webview|webview_close": `label`.
std::string read_webview_label(const json& args, std::string_view command);

// A coordinate in logical pixels of a window with this scale factor, rounded to the nearest.
int to_logical(double value, bool physical, int scale_factor);
// The same for a width or height, which is at least 1.
int to_logical_extent(double value, bool physical, int scale_factor);

// "plugin:event|listen": the event name. "plugin:event|unlisten": the listener number.
std::string read_listen_event(const json& args);
std::uint64_t read_unlisten_id(const json& args);

// "plugin:event|emit": the event name and its payload (null when absent).
struct EmitRequest {
  std::string event;
  json payload;
};
EmitRequest read_emit(const json& args);

// "plugin:dialog|message": the text to show.
std::string read_message_text(const json& args);

// The `label` of a window command, when one is given: the window it acts on.
std::optional<std::string> read_window_label(const json& args, std::string_view command);

}  // namespace qm::shell
