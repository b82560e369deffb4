#pragma once
#include <functional>

namespace qm::platform {

// Prepares Xlib for connections used from more than one thread. Must run before GTK opens its
// display.
void init_x_threads();

// Watches one key on the X display named by DISPLAY through XInput 2 raw key events selected on
// the root window: the key that gives `keysym` unmodified on the current layout, found again
// whenever the layout changes. The key is observed, never taken: the focused client still gets
// it, and presses and releases are seen also while another client grabs the keyboard. Opens a
// connection of its own and calls `on_key` (true on press, false on release) from the calling
// thread for the life of the process. Returns false at once when there is no display or the
// server has no XInput 2; otherwise it does not return.
bool watch_raw_key(unsigned long keysym, const std::function<void(bool down)>& on_key);

}  // namespace qm::platform
