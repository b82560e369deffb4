#pragma once
#include <cstdint>
#include <string>

#include "core/json.hpp"
#include "db/db.hpp"

namespace qm::db {

enum class RecordTable { Missions, Tasks, Agents };

// What a mission, task or agent record is stored with where it gives no value: the same for the
// page's saves and the cloud sync's copies of the workspace document.
struct MissionDefaults {
  const char* title = "Mission";
  const char* status = "Draft";
  const char* risk_level = "medium";
};
struct TaskDefaults {
  const char* title = "Task";
  const char* type = "feature";
  const char* priority = "medium";
  const char* status = "Backlog";
};
struct AgentDefaults {
  const char* name = "Agent";
  const char* role = "Builder";
  const char* cli_type = "codex";
  const char* command = "codex";
  const char* command_template = "codex exec \"{{prompt}}\"";
  std::int64_t max_instances = 1;
  bool auto_approve = false;
  bool enabled = true;
};
inline constexpr MissionDefaults kMissionDefaults{};
inline constexpr TaskDefaults kTaskDefaults{};
inline constexpr AgentDefaults kAgentDefaults{};

// Writes one row of the table from a JSON record (INSERT OR REPLACE), filling every column the
// record does not give with its default; answers the row's id. A record without a string id
// gets a new UUID v4.
std::string upsert_row_from_json(const Db& db, RecordTable table, const json& payload);

}  // namespace qm::db
