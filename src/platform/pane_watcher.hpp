#pragma once
#include <filesystem>

namespace qm::platform {

// Starts the watcher: a small process of its own session that outlives the program. First it ends
// what earlier runs that died left of their panes (their records in `folder`); then it waits for
// the program's death, however it comes (a crash included), and ends what is left of this run's
// panes. The program keeps its record in `folder` from now on (pane_leftovers.hpp).
// Call it first thing in main, before any thread starts: the watcher is a fork of the program.
void start_pane_watcher(const std::filesystem::path& folder);

}  // namespace qm::platform
