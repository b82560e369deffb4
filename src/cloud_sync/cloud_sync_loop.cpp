#include "cloud_sync/cloud_sync_loop.hpp"

namespace qm::cloud_sync {

void start_cloud_sync_loop(TaskRuntime& runtime, AppHandle& /*app*/, db::Db& /*db*/) {
  // The sync passes arrive with cloud sync; until then the task ends at once.
  runtime.spawn([] {});
}

}  // namespace qm::cloud_sync
