#pragma once
#include "cloud_sync/sync_pass.hpp"
#include "core/dispatcher.hpp"
#include "db/db.hpp"

namespace qm::cloud_sync {

// cloud_sync_status, cloud_sync_now, cloud_sync_api_key_status, set_cloud_sync_api_key and
// delete_cloud_sync_api_key.
void register_cloud_sync_commands(Dispatcher& dispatcher, CloudSync& sync, db::Db& db);

}  // namespace qm::cloud_sync
