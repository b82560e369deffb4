#pragma once
#include <optional>
#include <string>

#include "cloud_sync/sync_response.hpp"
#include "db/pool.hpp"

namespace qm::cloud_sync {

// Stores the service's project id and cursor and copies its task, mission and project changes
// into the rows, unless the local row is newer. Runs in one transaction. Throws the database's
// error.
void apply_sync_response(db::Pool& pool, const std::optional<std::string>& entry_project_id,
                         const SyncResponse& response);

// Whether the remote time is earlier than the local one: as instants when both are RFC 3339
// date-times, else as texts.
bool is_earlier(const std::string& remote, const std::string& local);

}  // namespace qm::cloud_sync
