#pragma once

namespace qm {

// What both programs (the windowed one and quillmoor-ipc) do first thing in main, before any
// thread, web process or child starts: the sync key leaves the environment, and the pane watcher
// starts on the data folder, so that no pane program outlives the program however it ends (what
// left its pane on purpose aside, see pane_leftovers.hpp).
void start_process();

}  // namespace qm
