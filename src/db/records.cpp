/*
 * Turns a JSON record into one row of the missions, tasks or agents table. A fixed column list per
 * table drives both halves of the write: the SQL takes its names and numbered parameters from it,
 * and the bound values are made by walking the same list, so the two always line up. A member that
 * is missing or of the wrong type gets a substitute instead of failing the call. All values are
 * ready before a connection is borrowed, so the lease covers the write alone.
 */
#include "db/records.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/pool.hpp"

namespace qm::db {
namespace {

// Members are read from the sorted form, so JSON-text columns come out with sorted keys too.
using SortedJson = nlohmann::json;

// Decides how bind_value reads a member and what stands in for one it cannot use: the column's
// default for Text, Integer and Flag, NULL for OptText, the current time for Time.
enum class Kind { Id, Text, OptText, JsonText, Integer, Flag, Time };

struct Column {
  const char* name;
  Kind kind;
  const char* text_default = "";
  // Serves Integer and Flag columns; a bool default becomes 0 or 1 here.
  std::int64_t number_default = 0;
};

// An entry's position is its parameter number: the first is ?1. Entries can be moved freely, but
// each name must exist as a column of the table.
const std::vector<Column>& columns_of(RecordTable table) {
  static const std::vector<Column> missions{
      {"id", Kind::Id},
      {"projectId", Kind::Text},
      {"title", Kind::Text, kMissionDefaults.title},
      {"userPrompt", Kind::Text},
      {"summary", Kind::Text},
      {"status", Kind::Text, kMissionDefaults.status},
      {"riskLevel", Kind::Text, kMissionDefaults.risk_level},
      {"finalReport", Kind::OptText},
      {"createdAt", Kind::Time},
      {"updatedAt", Kind::Time},
  };
  static const std::vector<Column> tasks{
      {"id", Kind::Id},
      {"missionId", Kind::Text},
      {"projectId", Kind::Text},
      {"title", Kind::Text, kTaskDefaults.title},
      {"description", Kind::Text},
      {"acceptanceCriteriaJson", Kind::JsonText},
      {"type", Kind::Text, kTaskDefaults.type},
      {"priority", Kind::Text, kTaskDefaults.priority},
      {"status", Kind::Text, kTaskDefaults.status},
      {"assignedAgentId", Kind::OptText},
      {"dependenciesJson", Kind::JsonText},
      {"relatedFilesJson", Kind::JsonText},
      {"commandPrompt", Kind::OptText},
      {"resultSummary", Kind::OptText},
      {"errorOutput", Kind::OptText},
      {"createdAt", Kind::Time},
      {"updatedAt", Kind::Time},
      {"startedAt", Kind::OptText},
      {"completedAt", Kind::OptText},
  };
  static const std::vector<Column> agents{
      {"id", Kind::Id},
      {"projectId", Kind::Text},
      {"name", Kind::Text, kAgentDefaults.name},
      {"role", Kind::Text, kAgentDefaults.role},
      {"cliType", Kind::Text, kAgentDefaults.cli_type},
      {"command", Kind::Text, kAgentDefaults.command},
      {"commandTemplate", Kind::Text, kAgentDefaults.command_template},
      {"systemPrompt", Kind::Text},
      {"maxInstances", Kind::Integer, "", kAgentDefaults.max_instances},
      {"autoApprove", Kind::Flag, "", kAgentDefaults.auto_approve},
      {"enabled", Kind::Flag, "", kAgentDefaults.enabled},
      {"createdAt", Kind::Time},
      {"updatedAt", Kind::Time},
  };
  switch (table) {
    case RecordTable::Missions: return missions;
    case RecordTable::Tasks: return tasks;
    case RecordTable::Agents: return agents;
  }
  return missions;
}

const char* name_of(RecordTable table) {
  switch (table) {
    case RecordTable::Missions: return "missions";
    case RecordTable::Tasks: return "tasks";
    case RecordTable::Agents: return "agents";
  }
  return "missions";
}

// For missions the text begins INSERT OR REPLACE INTO missions (id, projectId, and its parameters
// run ?1, ?2 and so on. The names come from the fixed lists, not from the record. REPLACE removes
// a conflicting row and inserts a new one, so no value of the old row is carried over.
std::string insert_statement(RecordTable table) {
  const auto& columns = columns_of(table);
  std::string names;
  std::string params;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) {
      names += ", ";
      params += ", ";
    }
    names += columns[i].name;
    params += "?" + std::to_string(i + 1);
  }
  return std::string("INSERT OR REPLACE INTO ") + name_of(table) + " (" + names + ") VALUES (" + params + ")";
}

// The pointer leads into the record, so it is good only while the record lives unchanged.
const SortedJson* member(const SortedJson& record, const std::string& name) {
  auto it = record.find(name);
  return it == record.end() ? nullptr : &*it;
}

// Unsigned numbers are tested first because is_number_integer is true for them as well.
// 9223372036854775807 still fits; one more gives nullopt, as does a fraction such as 2.5.
std::optional<std::int64_t> as_int64(const SortedJson& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

Value bind_value(const Column& column, const SortedJson& record, const std::string& id, const std::string& now) {
  const SortedJson* m = member(record, column.name);
  const bool is_text = m && m->is_string();
  switch (column.kind) {
    case Kind::Id: return id;
    case Kind::Text: return is_text ? m->get<std::string>() : std::string(column.text_default);
    case Kind::OptText: return is_text ? Value(m->get<std::string>()) : Value(nullptr);
    case Kind::Time: return is_text ? m->get<std::string>() : now;
    case Kind::JsonText: {
      // The record holds the value under the shorter name: column dependenciesJson reads member
      // dependencies. A JsonText column's name must therefore end in those four letters.
      std::string field(column.name);
      field.resize(field.size() - 4);  // without "Json"
      const SortedJson* source = member(record, field);
      // A missing member and a JSON null are both stored as the text null, not as SQL NULL.
      return source ? source->dump() : std::string("null");
    }
    case Kind::Integer: {
      if (m) {
        if (auto n = as_int64(*m)) return *n;
      }
      return column.number_default;
    }
    case Kind::Flag:
      // Only a JSON boolean counts; the number 1 or the text "true" leaves the default in place.
      if (m && m->is_boolean()) return std::int64_t{m->get<bool>() ? 1 : 0};
      return column.number_default;
  }
  return nullptr;
}

}  // namespace

std::string upsert_row_from_json(const Db& db, RecordTable table, const json& payload) {
  auto pool = db_pool(db);
  // Anything but an object counts as an empty record, which yields a row of defaults under a new
  // id.
  const SortedJson record = payload.is_object() ? SortedJson(payload) : SortedJson::object();
  const SortedJson* given_id = member(record, "id");
  const std::string id = given_id && given_id->is_string() ? given_id->get<std::string>() : new_uuid_v4();
  // Taken once, so createdAt and updatedAt agree when both are missing. The old row is not read,
  // so replacing it with a record that lacks createdAt sets that time to now.
  const std::string now = rfc3339_utc(std::chrono::system_clock::now());

  std::vector<Value> values;
  for (const Column& column : columns_of(table)) values.push_back(bind_value(column, record, id, now));

  Connection connection = pool->acquire();
  connection.execute(insert_statement(table), values);
  return id;
}

}  // namespace qm::db
