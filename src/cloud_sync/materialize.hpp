#pragma once
#include <optional>
#include <string>

#include "cloud_sync/values.hpp"
#include "db/pool.hpp"

namespace qm::cloud_sync {

// Copies the open project of the stored workspace document, with its missions, tasks and agents,
// into their rows, and queues an outbox entry for each record that is new or whose updatedAt
// changed. Only a project listed in the document's cloudSyncEnabledProjectIds is copied. Runs in
// one transaction: a failure leaves rows and outbox as they were. Throws the failure's text.
// Answers the document it read (nullopt when none is stored), for the rest of the pass.
std::optional<Doc> materialize_workspace_state(db::Pool& pool);

// Whether document.settings.cloudSyncEnabledProjectIds holds the id as a JSON string.
bool is_sync_enabled_project(const Doc& document, const std::string& project_id);

// One "upsert" entry, due at once; the payload is written as compact JSON with sorted keys.
void enqueue_outbox(db::Connection& connection, const std::string& entity_type, const std::string& entity_id,
                    const std::string& op, const Doc& payload, const std::optional<std::string>& project_id);

}  // namespace qm::cloud_sync
