#pragma once
#include "core/dispatcher.hpp"
#include "db/db.hpp"

namespace qm::db {
// The local store's commands: settings and the mission, task and agent records.
void register_db_commands(Dispatcher& dispatcher, Db& db);
}  // namespace qm::db
