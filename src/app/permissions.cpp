/*
 * Decides whether a page's request may run a command, answering nothing for yes and a refusal text
 * for no. admission_refusal first splits commands by the "plugin:" prefix: those without it depend
 * only on the page being local, while those with it also need a granted window and an entry in the
 * allowed-command table. The page's origin arrives as a flag, which is_local_page can work out
 * from an address. The table is built from the per-facility lists on first use, and both the check
 * and the public listing read it, so the two agree.
 */
#include "app/permissions.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "core/utf8.hpp"

namespace qm {
namespace {

constexpr std::string_view kLocalOrigin = "quillmoor://localhost";
constexpr std::string_view kFacilityPrefix = "plugin:";

// Both windows hold the same rights.
constexpr std::array<std::string_view, 2> kGrantedWindows{"main", "voice-overlay"};

// The views point at string literals, which live as long as the program, so a grant can be copied
// freely.
struct FacilityGrant {
  std::string_view facility;
  std::vector<std::string_view> commands;
};

// Each facility's default set, then the commands granted one by one.
std::vector<FacilityGrant> facility_grants() {
  return {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "toolkit_version", "version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size",
        // granted one by one
        "create_webview", "set_webview_position", "set_webview_size", "webview_close"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title",
        // granted one by one
        "close", "hide", "minimize", "set_always_on_top", "set_focus", "set_focusable", "set_position", "show",
        "start_dragging", "toggle_maximize"}},
  };
}

// The allowed-command table: built once, never changed.
const std::set<std::string, std::less<>>& allowed_commands() {
  // A function-local static is initialised once even when several threads ask at the same moment.
  // std::less<> lets contains() look up a string_view without building a string.
  static const std::set<std::string, std::less<>> table = [] {
    std::set<std::string, std::less<>> names;
    for (const auto& grant : facility_grants()) {
      for (auto command : grant.commands) {
        // Facility "dialog" with command "open" becomes "plugin:dialog|open", the exact form a
        // request carries.
        names.insert(std::string(kFacilityPrefix) + std::string(grant.facility) + "|" + std::string(command));
      }
    }
    return names;
  }();
  return table;
}

bool window_is_granted(std::string_view label) {
  return std::find(kGrantedWindows.begin(), kGrantedWindows.end(), label) != kGrantedWindows.end();
}

}  // namespace

bool is_local_page(std::string_view uri) {
  // substr stops at the end of a shorter address, so a short one simply compares unequal. The
  // comparison is exact, so letter case counts.
  if (uri.substr(0, kLocalOrigin.size()) != kLocalOrigin) return false;
  // The host must end here: "quillmoor://localhost.example/" or "quillmoor://localhost:1/" is not ours.
  if (uri.size() == kLocalOrigin.size()) return true;
  // The index is in range: the address starts with the origin, and the case of equal length has
  // returned above.
  const char next = uri[kLocalOrigin.size()];
  return next == '/' || next == '?' || next == '#';
}

// Tests the prefix alone. "plugin:" followed by an unknown name still counts as a facility command
// and is then refused by the table lookup.
bool is_facility_command(std::string_view command) {
  return command.substr(0, kFacilityPrefix.size()) == kFacilityPrefix;
}

const std::vector<std::string>& granted_facility_commands() {
  // Iterating the set yields the sorted order that the header promises.
  static const std::vector<std::string> names(allowed_commands().begin(), allowed_commands().end());
  return names;
}

std::string acl_refusal_text(std::string_view command) {
  return "Command " + cut_for_message(command) + " not allowed by ACL";
}

std::optional<std::string> admission_refusal(std::string_view window_label, bool page_is_local,
                                             std::string_view command) {
  if (!is_facility_command(command)) {
    // The program's own commands need no grant from its own pages; no grant names them for any other page.
    if (page_is_local) return std::nullopt;
    return acl_refusal_text(command);
  }
  // Every grant entry is for local pages in the two windows; the clipboard's text only for the main one.
  if (!page_is_local) return acl_refusal_text(command);
  if (window_is_granted(window_label) && allowed_commands().contains(command)) return std::nullopt;
  // This command is deliberately absent from the table, which serves both windows: from
  // "voice-overlay" it falls through to the refusal, and granted_facility_commands does not list
  // it.
  if (window_label == "main" && command == kClipboardReadCommand) return std::nullopt;
  return acl_refusal_text(command);
}

}  // namespace qm
