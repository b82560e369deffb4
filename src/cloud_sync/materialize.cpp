/*
 * Turns the stored JSON document into table rows and queue entries. The project is written first;
 * then write_records takes the missions, tasks and agents lists in turn and hands each usable
 * element to the writer for its kind. A writer answers whether its record is to be queued, and the
 * queued payload is the JSON element as read, not the row with its defaults. Absent members mostly
 * get defaults, but an enabled project without an id or path ends the run with an error. Nothing
 * is deleted: a record gone from the document keeps its row.
 */
#include "cloud_sync/materialize.hpp"

#include <cstdint>
#include <limits>

#include "core/command_error.hpp"
#include "core/uuid.hpp"
#include "db/records.hpp"
#include "db/settings.hpp"

namespace qm::cloud_sync {
namespace {

using db::Value;

Value text_or(const Doc& record, const char* key, const char* fallback) {
  auto text = member_text(record, key);
  return text ? Value(*text) : Value(std::string(fallback));
}

// Gives NULL rather than a default text, so the row still shows that the document held no value.
Value text_or_null(const Doc& record, const char* key) {
  auto text = member_text(record, key);
  return text ? Value(*text) : Value(nullptr);
}

std::int64_t integer_or(const Doc& record, const char* key, std::int64_t fallback) {
  const Doc* value = member(record, key);
  if (!value) return fallback;
  // The unsigned test comes first because is_number_integer is true for unsigned values too. One
  // above the signed maximum, such as 9223372036854775808, would turn negative when converted and
  // gives the fallback instead; so does a fraction or 3.0, which is a floating-point value.
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    return n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(n)
                                                                                     : fallback;
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return fallback;
}

std::int64_t flag_or(const Doc& record, const char* key, bool fallback) {
  const Doc* value = member(record, key);
  // Only JSON true and false count: a 1 or the text "true" gives the fallback. The column holds 1
  // or 0.
  return (value && value->is_boolean() ? value->get<bool>() : fallback) ? 1 : 0;
}

const Doc& list_member(const Doc& document, const char* key) {
  // The static array gives the returned reference something lasting to point to when the list is
  // absent or not an array. Otherwise the reference points into the document, which must outlive
  // its use.
  static const Doc empty = Doc::array();
  const Doc* value = member(document, key);
  return value && value->is_array() ? *value : empty;
}

// The stored updatedAt of the row with this id, when there is a row.
std::optional<std::string> stored_updated_at(db::Connection& connection, const char* sql, const std::string& id) {
  // The statement passed in must take the id as ?1 and select updatedAt as its first column.
  db::Statement row = connection.prepare(sql);
  row.bind(1, id);
  if (!row.step()) return std::nullopt;
  return row.text(0);
}

// Records of other projects are passed over; one without a projectId is the open project's.
std::optional<std::string> record_id_of(const Doc& element, const std::string& project_id) {
  auto id = member_text(element, "id");
  if (!element.is_object() || !id) return std::nullopt;
  if (member_text(element, "projectId").value_or(project_id) != project_id) return std::nullopt;
  return id;
}

// A record without a text updatedAt keeps the stored time, so it is queued once, not on every pass.
std::string updated_at_of(const Doc& record, const std::optional<std::string>& stored) {
  if (auto text = member_text(record, "updatedAt")) return *text;
  // A record with no row has no stored time and gets the current one. For an existing row the
  // stored time is handed back, so the writer's closing comparison finds no change.
  return stored.value_or(now_rfc3339());
}

// Answers whether the project is to be queued.
bool write_project(db::Connection& connection, const Doc& project, const std::string& id, const std::string& path) {
  std::optional<std::string> remote_id;
  std::optional<std::string> stored_updated;
  bool found = false;
  {
    // Matches by id or by path, so a folder opened again under a new id finds its earlier row. The
    // inner block ends this statement before the row is written.
    db::Statement row = connection.prepare("SELECT id, remote_id, updatedAt FROM projects WHERE id = ?1 OR path = ?2 LIMIT 1");
    row.bind(1, id);
    row.bind(2, path);
    if (row.step()) {
      found = true;
      remote_id = row.opt_text(1);
      stored_updated = row.text(2);
    }
  }
  const Value name = text_or(project, "name", "Project");
  const Value framework = text_or(project, "framework", "unknown");
  const Value package_manager = text_or(project, "packageManager", "unknown");
  const std::string created = member_text(project, "createdAt").value_or(now_rfc3339());
  const std::string updated = updated_at_of(project, stored_updated);
  const std::string last_opened = member_text(project, "lastOpenedAt").value_or(updated);

  if (!found) {
    // A new project starts with its own id as remote id, which is the key that pushes are then
    // addressed to.
    connection.execute(
        "INSERT INTO projects (id, name, path, framework, packageManager, createdAt, updatedAt, lastOpenedAt, "
        "remote_id, sync_cursor) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, '')",
        {id, name, path, framework, package_manager, created, updated, last_opened, id});
    return true;
  }
  // A row found by its path is an earlier opening of the folder: it takes the new id and keeps
  // the remote id, so the service goes on seeing one project. An empty remote id counts as none.
  const std::string kept_remote = remote_id && !remote_id->empty() ? *remote_id : id;
  // The right-hand sides and the WHERE see the row as it was before the update. A stored remote id
  // "r1" therefore stays when the id changes to "p2", while an empty one becomes "p2".
  connection.execute(
      "UPDATE projects SET id = ?1, name = ?2, framework = ?3, packageManager = ?4, createdAt = ?5, updatedAt = ?6, "
      "lastOpenedAt = ?7, remote_id = COALESCE(NULLIF(remote_id, ''), ?8) WHERE id = ?1 OR path = ?9",
      {id, name, framework, package_manager, created, updated, last_opened, kept_remote, path});
  // stored_updated is set whenever a row was found. The times are compared as text, so any
  // difference queues the project, an earlier time included.
  return *stored_updated != updated;
}

bool write_mission(db::Connection& connection, const Doc& m, const std::string& id, const std::string& project_id) {
  // Looks the row up by id alone, so a mission stored under another project is moved to this one
  // by the update.
  const auto stored = stored_updated_at(connection, "SELECT updatedAt FROM missions WHERE id = ?1 LIMIT 1", id);
  const std::string updated = updated_at_of(m, stored);
  const Value title = text_or(m, "title", db::kMissionDefaults.title), user_prompt = text_or(m, "userPrompt", ""),
              summary = text_or(m, "summary", ""), status = text_or(m, "status", db::kMissionDefaults.status),
              risk = text_or(m, "riskLevel", db::kMissionDefaults.risk_level),
              report = text_or_null(m, "finalReport");
  if (!stored) {
    connection.execute(
        "INSERT INTO missions (id, projectId, title, userPrompt, summary, status, riskLevel, finalReport, createdAt, "
        "updatedAt) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        {id, project_id, title, user_prompt, summary, status, risk, report,
         member_text(m, "createdAt").value_or(now_rfc3339()), updated});
    return true;
  }
  // The row is rewritten on each pass even when updatedAt is unchanged; the answer below decides
  // only about queueing. With T1 stored and T2 in the document the mission is queued once, and the
  // next pass finds T2 on both sides. createdAt is left as first stored.
  connection.execute(
      "UPDATE missions SET projectId = ?1, title = ?2, userPrompt = ?3, summary = ?4, status = ?5, riskLevel = ?6, "
      "finalReport = ?7, updatedAt = ?8 WHERE id = ?9",
      {project_id, title, user_prompt, summary, status, risk, report, updated, id});
  return *stored != updated;
}

bool write_task(db::Connection& connection, const Doc& t, const std::string& id, const std::string& project_id) {
  const auto stored = stored_updated_at(connection, "SELECT updatedAt FROM tasks WHERE id = ?1 LIMIT 1", id);
  const std::string updated = updated_at_of(t, stored);
  // These 14 values are shared by the INSERT and the UPDATE, so their order must match the column
  // order in both statements. A column added here shifts the numbers of the parameters that follow
  // it.
  const std::vector<Value> columns{
      text_or(t, "missionId", ""),
      project_id,
      text_or(t, "title", db::kTaskDefaults.title),
      text_or(t, "description", ""),
      json_array_text(member(t, "acceptanceCriteria")),
      text_or(t, "type", db::kTaskDefaults.type),
      text_or(t, "priority", db::kTaskDefaults.priority),
      text_or(t, "status", db::kTaskDefaults.status),
      text_or_null(t, "assignedAgentId"),
      json_array_text(member(t, "dependencies")),
      json_array_text(member(t, "relatedFiles")),
      text_or(t, "commandPrompt", ""),
      text_or_null(t, "resultSummary"),
      text_or_null(t, "errorOutput"),
  };
  const Value started = text_or_null(t, "startedAt"), completed = text_or_null(t, "completedAt");
  if (!stored) {
    // The id is ?1, the shared columns are ?2 to ?15, and the four times appended below are ?16 to
    // ?19.
    std::vector<Value> params{id};
    params.insert(params.end(), columns.begin(), columns.end());
    params.insert(params.end(), {member_text(t, "createdAt").value_or(now_rfc3339()), updated, started, completed});
    connection.execute(
        "INSERT INTO tasks (id, missionId, projectId, title, description, acceptanceCriteriaJson, type, priority, "
        "status, assignedAgentId, dependenciesJson, relatedFilesJson, commandPrompt, resultSummary, errorOutput, "
        "createdAt, updatedAt, startedAt, completedAt) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
        "?14, ?15, ?16, ?17, ?18, ?19)",
        params);
    return true;
  }
  // Here the shared columns come first as ?1 to ?14, then the three times as ?15 to ?17, with the
  // id last as ?18 for the WHERE.
  std::vector<Value> params = columns;
  params.insert(params.end(), {updated, started, completed, id});
  connection.execute(
      "UPDATE tasks SET missionId = ?1, projectId = ?2, title = ?3, description = ?4, acceptanceCriteriaJson = ?5, "
      "type = ?6, priority = ?7, status = ?8, assignedAgentId = ?9, dependenciesJson = ?10, relatedFilesJson = ?11, "
      "commandPrompt = ?12, resultSummary = ?13, errorOutput = ?14, updatedAt = ?15, startedAt = ?16, "
      "completedAt = ?17 WHERE id = ?18",
      params);
  return *stored != updated;
}

// Agents are written once, when their id is first seen; answers whether one was written.
bool write_agent(db::Connection& connection, const Doc& a, const std::string& id, const std::string& project_id) {
  {
    db::Statement row = connection.prepare("SELECT id FROM agents WHERE id = ?1 LIMIT 1");
    row.bind(1, id);
    // An agent already stored is left alone, so later edits of it in the document neither reach
    // the row nor are queued.
    if (row.step()) return false;
  }
  constexpr const db::AgentDefaults& kAgent = db::kAgentDefaults;
  // ?12 fills both createdAt and updatedAt with the time of this write; times in the agent's own
  // record are not read.
  connection.execute(
      "INSERT INTO agents (id, projectId, name, role, cliType, command, commandTemplate, systemPrompt, maxInstances, "
      "autoApprove, enabled, createdAt, updatedAt) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12)",
      {id, project_id, text_or(a, "name", kAgent.name), text_or(a, "role", kAgent.role),
       text_or(a, "cliType", kAgent.cli_type), text_or(a, "command", kAgent.command),
       text_or(a, "commandTemplate", kAgent.command_template), text_or(a, "systemPrompt", ""),
       integer_or(a, "maxInstances", kAgent.max_instances), flag_or(a, "autoApprove", kAgent.auto_approve),
       flag_or(a, "enabled", kAgent.enabled), now_rfc3339()});
  return true;
}

using RecordWriter = bool (*)(db::Connection&, const Doc&, const std::string&, const std::string&);

void write_records(db::Connection& connection, const Doc& document, const char* list, const char* entity_type,
                   RecordWriter write, const std::string& project_id) {
  // An absent list gives no rounds. If an id occurs twice, the second mission or task finds the
  // row just written by the first: it overwrites that row and is queued again only if its
  // updatedAt differs. A second agent is passed over.
  for (const Doc& element : list_member(document, list)) {
    auto id = record_id_of(element, project_id);
    if (!id) continue;
    if (write(connection, element, *id, project_id)) {
      enqueue_outbox(connection, entity_type, *id, "upsert", element, project_id);
    }
  }
}

}  // namespace

bool is_sync_enabled_project(const Doc& document, const std::string& project_id) {
  const Doc* settings = member(document, "settings");
  const Doc* ids = settings ? member(*settings, "cloudSyncEnabledProjectIds") : nullptr;
  if (!ids || !ids->is_array()) return false;
  for (const Doc& id : *ids) {
    // The type is tested first because get_ref throws on an element that is not a string; such
    // elements are skipped.
    if (id.is_string() && id.get_ref<const std::string&>() == project_id) return true;
  }
  return false;
}

void enqueue_outbox(db::Connection& connection, const std::string& entity_type, const std::string& entity_id,
                    const std::string& op, const Doc& payload, const std::optional<std::string>& project_id) {
  // next_attempt_at is not set, and due_entries reads NULL as due. Each call adds an entry under a
  // fresh id and leaves earlier entries for the same record waiting. The insert runs on the
  // caller's connection and so belongs to the caller's transaction.
  connection.execute(
      "INSERT INTO outbox (id, project_id, entity_type, entity_id, op, payload, attempts, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, ?7, ?7)",
      {new_uuid_v4(), project_id ? Value(*project_id) : Value(nullptr), entity_type, entity_id, op, payload.dump(),
       now_rfc3339()});
}

std::optional<Doc> materialize_workspace_state(db::Pool& pool) {
  db::Connection connection = pool.acquire();
  // Opened before the read, so that the document and the rows are handled in one transaction. The
  // early returns below have written nothing and need no commit; they still hand back the
  // document, because the push looks in it for the service address.
  db::Transaction transaction(connection);
  std::optional<Doc> document = db::read_workspace_state(connection);
  if (!document) return document;
  const Doc* project = member(*document, "project");
  // No project object means that nothing is open, which is not an error. A project object without
  // an id is one, since its rows could not be keyed.
  if (!project || !project->is_object()) return document;
  auto project_id = member_text(*project, "id");
  if (!project_id) throw CommandError("workspaceState.project.id is missing");
  // Tested before the path, so that a project without sync cannot fail the pass by lacking one.
  if (!is_sync_enabled_project(*document, *project_id)) return document;
  auto path = member_text(*project, "path");
  if (!path) throw CommandError("workspaceState.project.path is missing");

  // The project is queued ahead of its records. due_entries sorts by created_at and then rowid, so
  // entries made here are normally pushed in the same order.
  if (write_project(connection, *project, *project_id, *path)) {
    enqueue_outbox(connection, "project", *project_id, "upsert", *project, project_id);
  }
  write_records(connection, *document, "missions", "mission", write_mission, *project_id);
  write_records(connection, *document, "tasks", "task", write_task, *project_id);
  write_records(connection, *document, "agents", "agent", write_agent, *project_id);
  transaction.commit();
  return document;
}

}  // namespace qm::cloud_sync
