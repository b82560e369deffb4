#pragma once
#include "core/app_handle.hpp"
#include "core/task_runtime.hpp"
#include "db/db.hpp"

namespace qm::cloud_sync {
// Spawns the background sync loop on the runtime and returns at once.
void start_cloud_sync_loop(TaskRuntime& runtime, AppHandle& app, db::Db& db);
}  // namespace qm::cloud_sync
