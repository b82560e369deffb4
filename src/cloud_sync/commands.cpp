/*
 * Connects the cloud sync commands to the sync object, the database and the key functions.
 * Handlers that change something answer with a status read afterwards. They hold references, so
 * sync and db must outlive their use by the dispatcher.
 */
#include "cloud_sync/commands.hpp"

#include "cloud_sync/api_key.hpp"

namespace qm::cloud_sync {

void register_cloud_sync_commands(Dispatcher& dispatcher, CloudSync& sync, db::Db& db) {
  dispatcher.add("cloud_sync_status",
                 [&sync, &db](const CommandArgs&) { return sync_status(*db::db_pool(db), sync.store()); });
  dispatcher.add("cloud_sync_now", [&sync, &db](const CommandArgs&) {
    auto pool = db::db_pool(db);
    sync.run_pass(*pool, PassCause::User);
    return sync_status(*pool, sync.store());
  });
  dispatcher.add("cloud_sync_api_key_status", [&sync](const CommandArgs&) { return api_key_status(sync.store()); });
  dispatcher.add("set_cloud_sync_api_key", [&sync](const CommandArgs& args) {
    // A refused key throws here, so the caller gets the error instead of a status.
    store_api_key(sync.store(), args.text("apiKey"));
    return api_key_status(sync.store());
  });
  dispatcher.add("delete_cloud_sync_api_key", [&sync](const CommandArgs&) {
    delete_stored_api_key(sync.store());
    return api_key_status(sync.store());
  });
}

}  // namespace qm::cloud_sync
