#pragma once
// The scripts the shell puts into its own windows' top frames.
#include <string>
#include <string_view>

namespace qm::shell {

// The script world that holds the message handler; page code cannot reach it.
inline constexpr const char* kBridgeWorld = "quillmoor";
inline constexpr const char* kBridgeHandler = "quillmoor";

// The page's `window.__QUILLMOOR__` (page world), for the window with this label.
std::string bridge_page_script(std::string_view window_label);

// The relay between the page and the message handler (bridge world).
std::string_view bridge_relay_script();

}  // namespace qm::shell
