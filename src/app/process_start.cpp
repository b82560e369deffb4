#include "app/process_start.hpp"

#include "cloud_sync/api_key.hpp"
#include "core/app_handle.hpp"
#include "platform/pane_watcher.hpp"

namespace qm {

void start_process() {
  cloud_sync::take_environment_api_key();
  // Without a data folder there is nowhere to keep the record of the panes.
  if (const AppPaths paths = resolve_app_paths(); !paths.local_data_dir.empty()) {
    platform::start_pane_watcher(paths.local_data_dir / "panes");
  }
}

}  // namespace qm
