#pragma once
// Which page requests the shell lets through: the program's own commands from its own pages, and
// the granted facility commands ("plugin:<facility>|<command>") from its own pages in its two windows,
// and the clipboard read from the main window's page alone.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// True when the program itself serves the page at this address (its own scheme and host).
bool is_local_page(std::string_view uri);

bool is_facility_command(std::string_view command);

// The system clipboard's text, for the terminal panes' paste; granted to the main window only.
inline constexpr std::string_view kClipboardReadCommand = "plugin:clipboard-manager|read_text";

// The facility commands granted in both windows, in byte order.
const std::vector<std::string>& granted_facility_commands();

// "Command NAME not allowed by ACL"
std::string acl_refusal_text(std::string_view command);

// The refusal text for a request from a page, or nullopt when the request is admitted.
std::optional<std::string> admission_refusal(std::string_view window_label, bool page_is_local,
                                             std::string_view command);

}  // namespace qm
