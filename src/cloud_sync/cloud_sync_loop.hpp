#pragma once
#include "cloud_sync/sync_pass.hpp"
#include "core/task_runtime.hpp"
#include "db/db.hpp"

namespace qm::cloud_sync {

// Spawns the background sync loop on the runtime and returns at once. The loop waits the start
// delay (one period by default), runs a pass, then one a period after the last tick (late ticks
// are caught up at once), until the stop of `sync` is requested. A tick while the store is not
// open does nothing; a failed pass writes one line to standard error. Its passes never raise the
// keyring's unlock prompt.
void start_cloud_sync_loop(TaskRuntime& runtime, CloudSync& sync, db::Db& db);

}  // namespace qm::cloud_sync
