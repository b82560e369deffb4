/*
 * Writes a sync response into the local database. apply_sync_response stores the service's project
 * id and cursor, then passes each change to apply_change, which picks the table by kind, compares
 * update times through is_earlier and updates the row. Task, mission and project rows are only
 * updated, so a change for an unknown id has no effect, and deletions are skipped. The commit
 * comes last, so an error on the way leaves none of the response committed.
 */
#include "cloud_sync/apply.hpp"

#include <charconv>
#include <cstdint>

#include "core/uuid.hpp"
#include "db/settings.hpp"

namespace qm::cloud_sync {
namespace {

using db::Value;

// The zone offset is already taken out of seconds, and nanos stays within 0 to 999,999,999, so
// comparing seconds and then nanos orders two instants.
struct Instant {
  std::int64_t seconds;  // since the epoch, UTC
  std::int64_t nanos;
};

bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  // Refuses a field that runs past the end, so callers may probe beyond the text. Signs and blanks
  // fail as non-digits.
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// Counts days from 1970-01-01 with years that start in March, which puts the leap day last; 400
// such years have 146097 days. For 1970-01-01: y is 1969, era 4, yoe 369, doy 306 and doe 135080,
// and 584388 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years: January of year 0 gives y =
  // -1 and era -1.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// RFC 3339 date-time: YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM); "t", "z" and a blank for the
// "T" are accepted as the RFC allows.
std::optional<Instant> parse_rfc3339(std::string_view t) {
  int year, month, day, hour, minute, second;
  // Twenty characters is the shortest form, "YYYY-MM-DDTHH:MM:SSZ". The size test stands before
  // the fixed indexes and keeps them in range.
  if (!digits(t, 0, 4, year) || t.size() < 20 || t[4] != '-' || !digits(t, 5, 2, month) || t[7] != '-' ||
      !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(t, 11, 2, hour) ||
      t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' || !digits(t, 17, 2, second)) {
    return std::nullopt;
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The leap test adds one day to February, so 2024-02-29 passes and 2023-02-29 does not. Second
  // 60 is let through for leap seconds.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && leap(year)) || hour > 23 ||
      minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::size_t i = 19;
  std::int64_t nanos = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    std::size_t start = i;
    std::int64_t scale = 100'000'000;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      // ".25" gives 200,000,000 + 50,000,000. After nine digits scale reaches 0, so further digits
      // are accepted but add nothing.
      nanos += (t[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
    ++i;
  } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    int oh, om;
    if (!digits(t, i + 1, 2, oh) || i + 3 >= t.size() || t[i + 3] != ':' || !digits(t, i + 4, 2, om) || oh > 23 ||
        om > 59) {
      return std::nullopt;
    }
    // The offset is subtracted below: 12:00:00+02:00 has offset 7200 and becomes 10:00:00 UTC.
    offset = (t[i] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  // A leap second counts as second 59, so 23:59:60 and 23:59:59 compare as the same second.
  const std::int64_t seconds =
      days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + std::min(second, 59) - offset;
  return Instant{seconds, nanos};
}

// Makes singular and plural names equal: "tasks" and "task" both give "task".
std::string trimmed_kind(std::string kind) {
  while (!kind.empty() && kind.back() == 's') kind.pop_back();
  return kind;
}

// Absent text becomes SQL NULL, which COALESCE in the updates below reads as "keep the stored
// value".
Value text_value(const Doc& payload, const char* key) {
  auto text = member_text(payload, key);
  return text ? Value(*text) : Value(nullptr);
}

Value text_value(const Doc& payload, const char* key, const char* fallback_key) {
  auto text = member_text(payload, key);
  if (!text) text = member_text(payload, fallback_key);
  return text ? Value(*text) : Value(nullptr);
}

// The stored row's updatedAt (and a task's status), when there is a row.
struct LocalRow {
  std::string updated_at;
  std::string status;
};

std::optional<LocalRow> local_row(db::Connection& connection, const std::string& kind, const std::string& id) {
  // The last branch can stand for projects because apply_change lets only three kinds through.
  const char* sql = kind == "task"      ? "SELECT updatedAt, status FROM tasks WHERE id = ?1 LIMIT 1"
                    : kind == "mission" ? "SELECT updatedAt FROM missions WHERE id = ?1 LIMIT 1"
                                        : "SELECT updatedAt FROM projects WHERE id = ?1 LIMIT 1";
  db::Statement row = connection.prepare(sql);
  row.bind(1, id);
  if (!row.step()) return std::nullopt;
  return LocalRow{row.text(0), kind == "task" ? row.text(1) : std::string()};
}

void apply_change(db::Connection& connection, const std::string& project_id, const RemoteChange& change) {
  if (!change.payload.is_object() || change.op == "delete") return;
  const std::string kind = trimmed_kind(change.entity_type);
  if (kind != "task" && kind != "mission" && kind != "project") return;
  const Doc& payload = change.payload;
  // A change without a time counts as made now, so it loses only to a local time in the future.
  const std::string remote_time = member_text(payload, "updatedAt").value_or(now_rfc3339());
  // The project's row is found by the local id, not by the id the service sent.
  const std::string& row_id = kind == "project" ? project_id : change.entity_id;

  const auto local = local_row(connection, kind, row_id);
  // Equal times do not count as earlier, so on a tie the remote change is applied.
  if (local && is_earlier(remote_time, local->updated_at)) return;

  if (kind == "task") {
    auto remote_status = member_text(payload, "status");
    // local holds the status read before the UPDATE below, so the conflict row keeps both values.
    // Differences in other fields are not recorded.
    if (local && remote_status && *remote_status != local->status) {
      // The local document wins at the next copy of the workspace, so the difference stays open.
      const std::string now = now_rfc3339();
      connection.execute(
          "INSERT INTO cloud_conflicts (id, project_id, entity_type, entity_id, field, local_value, remote_value, "
          "resolved_value, status, created_at, updated_at, resolved_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, 'open', ?8, ?8, NULL)",
          {new_uuid_v4(), project_id, std::string("task"), change.entity_id, std::string("status"), local->status,
           *remote_status, now});
    }
    // assignedAgentId has no COALESCE: a payload without it clears the assignment, while a missing
    // title, description or status keeps the stored one.
    connection.execute(
        "UPDATE tasks SET title = COALESCE(?1, title), description = COALESCE(?2, description), "
        "status = COALESCE(?3, status), assignedAgentId = ?4, updatedAt = ?5 WHERE id = ?6",
        {text_value(payload, "title"), text_value(payload, "description", "instructions"), text_value(payload, "status"),
         text_value(payload, "assignedAgentId"), remote_time, change.entity_id});
  } else if (kind == "mission") {
    connection.execute(
        "UPDATE missions SET title = COALESCE(?1, title), userPrompt = COALESCE(?2, userPrompt), "
        "summary = COALESCE(?3, summary), status = COALESCE(?4, status), updatedAt = ?5 WHERE id = ?6",
        {text_value(payload, "title", "name"), text_value(payload, "userPrompt", "goal"), text_value(payload, "summary"),
         text_value(payload, "status"), remote_time, change.entity_id});
  } else {
    connection.execute(
        "UPDATE projects SET name = COALESCE(?1, name), framework = COALESCE(?2, framework), "
        "packageManager = COALESCE(?3, packageManager), updatedAt = ?4 WHERE id = ?5",
        {text_value(payload, "name"), text_value(payload, "framework"), text_value(payload, "packageManager"),
         remote_time, project_id});
  }
}

}  // namespace

bool is_earlier(const std::string& remote, const std::string& local) {
  const auto r = parse_rfc3339(remote);
  const auto l = parse_rfc3339(local);
  // "2024-01-01T12:00:00+02:00" is earlier than "2024-01-01T11:00:00Z" as an instant, though it
  // sorts later as text.
  if (r && l) return r->seconds < l->seconds || (r->seconds == l->seconds && r->nanos < l->nanos);
  return remote < local;
}

void apply_sync_response(db::Pool& pool, const std::optional<std::string>& entry_project_id,
                         const SyncResponse& response) {
  if (!entry_project_id) return;
  const std::string& project_id = *entry_project_id;
  db::Connection connection = pool.acquire();
  db::Transaction transaction(connection);

  // An empty id counts as none: it would name no project in a later address.
  std::optional<std::string> remote_id = response.remote_id;
  if (!remote_id || remote_id->empty()) remote_id = response.project_id;
  if (remote_id && !remote_id->empty()) {
    connection.execute("UPDATE projects SET remote_id = ?1 WHERE id = ?2", {*remote_id, project_id});
  }
  if (response.cursor) {
    connection.execute("UPDATE projects SET sync_cursor = ?1 WHERE id = ?2", {*response.cursor, project_id});
    // The project's row keeps its own cursor; this setting is one for all projects and holds the
    // latest cursor stored.
    db::put_setting(connection, kLastSyncAtKey, Doc(*response.cursor));
  }
  for (const RemoteChange& change : response.changes) apply_change(connection, project_id, change);
  transaction.commit();
}

}  // namespace qm::cloud_sync
