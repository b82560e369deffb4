#pragma once
#include "cloud_sync/sync_pass.hpp"
#include "core/task_runtime.hpp"
#include "db/db.hpp"

namespace qm::cloud_sync {

// Spawns the background sync loop on the runtime and returns at once. The loop waits the start
// delay, runs a pass, then one at every tick of the period (the first tick at once; late ticks
// are caught up at once), until the stop of `sync` is requested. A tick while the store is not
// open does nothing; a failed pass writes one line to standard error.
void start_cloud_sync_loop(TaskRuntime& runtime, CloudSync& sync, db::Db& db);

}  // namespace qm::cloud_sync
