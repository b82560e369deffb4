#include "cloud_sync/sync_pass.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "cloud_sync/api_key.hpp"
#include "cloud_sync/apply.hpp"
#include "cloud_sync/materialize.hpp"
#include "cloud_sync/service_address.hpp"
#include "cloud_sync/sync_response.hpp"
#include "cloud_sync/values.hpp"
#include "core/command_error.hpp"
#include "core/json_limits.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "db/settings.hpp"

namespace qm::cloud_sync {
namespace {

constexpr std::size_t kFailureBodyCharacters = 1000;
constexpr const char* kStopped = "Cloud sync stopped";

std::optional<std::chrono::milliseconds> millis_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  char* end = nullptr;
  const long long n = std::strtoll(value, &end, 10);
  if (*end != '\0' || n < 0) return std::nullopt;
  return std::chrono::milliseconds(n);
}

std::vector<OutboxRow> due_entries(db::Pool& pool) {
  db::Connection connection = pool.acquire();
  db::Statement rows = connection.prepare(
      "SELECT id, project_id, entity_type, entity_id, op, payload, attempts\n"
      "FROM outbox\n"
      "WHERE next_attempt_at IS NULL OR next_attempt_at <= ?1\n"
      "ORDER BY created_at ASC, rowid ASC\n"
      "LIMIT ?2");
  rows.bind(1, now_rfc3339());
  rows.bind(2, static_cast<std::int64_t>(kMaxEntriesPerPass));
  std::vector<OutboxRow> due;
  while (rows.step()) {
    due.push_back({rows.text(0), rows.opt_text(1), rows.text(2), rows.text(3), rows.text(4), rows.text(5),
                   rows.integer(6)});
  }
  return due;
}

// The project's remote id, else the project key itself; an empty remote id counts as none.
std::string address_key(db::Pool& pool, const std::string& project_key) {
  db::Connection connection = pool.acquire();
  db::Statement row = connection.prepare("SELECT remote_id FROM projects WHERE id = ?1 LIMIT 1");
  row.bind(1, project_key);
  if (row.step()) {
    if (auto remote = row.opt_text(0); remote && !remote->empty()) return *remote;
  }
  return project_key;
}

void record_push_failure(db::Pool& pool, const OutboxRow& entry, const std::string& failure) {
  const std::string next = rfc3339_utc(std::chrono::system_clock::now() + backoff_delay(entry.attempts));
  db::Connection connection = pool.acquire();
  connection.execute(
      "UPDATE outbox SET attempts = attempts + 1, last_error = ?1, next_attempt_at = ?2, updated_at = ?3 WHERE id = ?4",
      {failure, next, now_rfc3339(), entry.id});
  db::put_setting(connection, kLastErrorKey, Doc(failure));
}

// An error that ended the pass is shown as the last error until a pass succeeds.
void show_pass_error(db::Pool& pool, const std::string& text) {
  try {
    db::Connection connection = pool.acquire();
    db::put_setting(connection, kLastErrorKey, Doc(text));
  } catch (const std::exception&) {
    // the store that failed the pass may fail this too; the loop still prints the error
  }
}

// After a pass that ended well but sent nothing: an error of an earlier pass goes, while the
// failure of an entry still waiting stays.
void clear_ended_pass_error(db::Pool& pool) {
  db::Connection connection = pool.acquire();
  const std::optional<std::string> shown = get_setting(connection, kLastErrorKey);
  if (!shown) return;
  db::Statement waiting = connection.prepare("SELECT 1 FROM outbox WHERE last_error = ?1 LIMIT 1");
  waiting.bind(1, *shown);
  if (!waiting.step()) db::put_setting(connection, kLastErrorKey, Doc(nullptr));
}

// "HTTP 500 Internal Server Error: " and the start of the body.
std::string refusal_text(const HttpAnswer& answer) {
  const std::u32string body = decode_utf8(answer.body);
  std::string kept;
  for (std::size_t i = 0; i < body.size() && i < kFailureBodyCharacters; ++i) append_utf8(body[i], kept);
  return "HTTP " + status_with_reason(answer.status) + ": " + kept;
}

}  // namespace

std::chrono::seconds backoff_delay(std::int64_t attempts) {
  const std::int64_t steps = std::clamp<std::int64_t>(attempts, 0, 12);
  return std::chrono::seconds(10LL << steps);
}

std::string sync_request_body(const OutboxRow& entry) {
  Doc payload = parse_json_limited<Doc>(entry.payload);
  if (payload.is_discarded()) payload = nullptr;
  // The members of a SyncChange keep their order; those of the payload come out sorted, the
  // order its own type keeps.
  json change = json::object();
  change["outboxId"] = entry.id;
  change["entityType"] = entry.entity_type;
  change["entityId"] = entry.entity_id;
  change["op"] = entry.op;
  change["payload"] = json(payload);
  json request = json::object();
  request["changes"] = json::array({change});
  return request.dump();
}

CloudSync::CloudSync(platform::CredentialStore& store) : store_(store) {
  if (auto ms = millis_from_env("QM_CLOUD_SYNC_START_DELAY_MS")) timing_.start_delay = *ms;
  if (auto ms = millis_from_env("QM_CLOUD_SYNC_PERIOD_MS")) timing_.period = std::max(*ms, std::chrono::milliseconds(1));
  if (auto ms = millis_from_env("QM_CLOUD_SYNC_REQUEST_TIMEOUT_MS")) {
    limits_.total = std::max(*ms, std::chrono::milliseconds(1));
    limits_.connect = std::min(limits_.connect, limits_.total);
  }
}

void CloudSync::run_pass(db::Pool& pool, PassCause cause) {
  std::lock_guard pass(pass_mutex_);
  if (stop_.requested()) throw CommandError(kStopped);
  try {
    // The document is read once a pass: for the rows, and for the service address it may name.
    const std::optional<Doc> document = materialize_workspace_state(pool);
    const std::vector<OutboxRow> due = due_entries(pool);
    std::optional<ApiKey> key;
    if (!due.empty()) {
      try {
        key = cause == PassCause::User ? resolve_api_key(store_) : resolve_api_key_unprompted(store_);
      } catch (const platform::CredentialStoreLocked&) {
        // Not a failure: the pass after the user's unlock sends what is due.
        show_pass_error(pool, kWaitsForKeyringText);
        return;
      }
    }
    if (key) {
      push_due_entries(pool, due, key->text, document ? &*document : nullptr);
    } else {
      clear_ended_pass_error(pool);
    }
  } catch (const std::exception& e) {
    if (!stop_.requested()) show_pass_error(pool, e.what());
    throw;
  }
}

void CloudSync::push_due_entries(db::Pool& pool, const std::vector<OutboxRow>& due, const std::string& api_key,
                                 const Doc* workspace_state) {
  HttpClient client(stop_, limits_);
  const std::string base = api_base_from(environment_api_base(), workspace_state);

  bool any_failed = false;
  for (const OutboxRow& entry : due) {
    const std::string project_key = entry.project_id.value_or(entry.entity_id);
    const std::string url = project_sync_address(base, address_key(pool, project_key));
    const HttpResult result = client.post_json(url, api_key, sync_request_body(entry));
    // A request dropped by the stop leaves its entry as it was: no attempt, no error.
    if (result.kind == HttpResult::Kind::Stopped) throw CommandError(kStopped);
    if (result.kind == HttpResult::Kind::Failed) {
      record_push_failure(pool, entry, result.failure);
      any_failed = true;
      continue;
    }
    const HttpAnswer& answer = result.answer;
    if (answer.status < 200 || answer.status > 299) {
      record_push_failure(pool, entry, refusal_text(answer));
      any_failed = true;
      continue;
    }
    // A 2xx answer larger than the limit is accepted without an answer; one nested deeper than
    // the program reads is the entry's failure.
    std::optional<SyncResponse> response;
    try {
      if (!answer.body_cut) response = read_sync_response(answer.body);
    } catch (const AnswerRefused& refused) {
      record_push_failure(pool, entry, refused.what());
      any_failed = true;
      continue;
    }
    {
      db::Connection connection = pool.acquire();
      connection.execute("DELETE FROM outbox WHERE id = ?1", {entry.id});
    }
    if (response) apply_sync_response(pool, entry.project_id, *response);
  }
  // After a pass the last error is the pass's last failure, and null only when every push of the
  // pass was accepted.
  if (!any_failed) {
    db::Connection connection = pool.acquire();
    db::put_setting(connection, kLastErrorKey, Doc(nullptr));
  }
}

json sync_status(db::Pool& pool, platform::CredentialStore& store) {
  std::int64_t pending = 0;
  std::optional<std::string> last_sync_at, last_error;
  {
    db::Connection connection = pool.acquire();
    db::Statement count = connection.prepare("SELECT COUNT(*) FROM outbox");
    if (count.step()) pending = count.integer(0);
    last_sync_at = get_setting(connection, kLastSyncAtKey);
    last_error = get_setting(connection, kLastErrorKey);
  }
  const json key = api_key_status(store);
  json status = json::object();
  status["pendingChanges"] = pending;
  status["lastSyncAt"] = last_sync_at ? json(*last_sync_at) : json(nullptr);
  status["lastError"] = last_error ? json(*last_error) : json(nullptr);
  status["configured"] = key.at("configured");
  status["keySource"] = key.at("source");
  return status;
}

}  // namespace qm::cloud_sync
