#pragma once

namespace qm {

// What both programs (the windowed one and quillmoor-ipc) do in main once they hold the data
// folder (see claim_data_folder), before any
// thread, web process or child starts: the sync key leaves the environment, and the pane watcher
// starts on the data folder, so that no pane program outlives the program however it ends (what
// left its pane on purpose aside, see pane_leftovers.hpp).
void start_process();

}  // namespace qm
