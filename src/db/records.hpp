#pragma once
#include <string>

#include "core/json.hpp"
#include "db/db.hpp"

namespace qm::db {

enum class RecordTable { Missions, Tasks, Agents };

// Writes one row of the table from a JSON record (INSERT OR REPLACE), filling every column the
// record does not give with its default; answers the row's id. A record without a string id
// gets a new UUID v4.
std::string upsert_row_from_json(const Db& db, RecordTable table, const json& payload);

}  // namespace qm::db
