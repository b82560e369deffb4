#pragma once
// One sync pass: copy the workspace into rows and the outbox, then push every due entry to the
// service, apply its answers and back off the entries that failed.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud_sync/http_client.hpp"
#include "cloud_sync/values.hpp"
#include "core/json.hpp"
#include "core/stop_signal.hpp"
#include "db/pool.hpp"
#include "platform/credential_store.hpp"

namespace qm::cloud_sync {

inline constexpr int kMaxEntriesPerPass = 50;

struct OutboxRow {
  std::string id;
  std::optional<std::string> project_id;
  std::string entity_type;
  std::string entity_id;
  std::string op;
  std::string payload;
  std::int64_t attempts = 0;
};

// 10 s × 2^min(attempts, 12): the wait after a failed push.
std::chrono::seconds backoff_delay(std::int64_t attempts);

// The compact SyncRequest body of one entry; a payload that is not JSON goes as null.
std::string sync_request_body(const OutboxRow& entry);

// Who asked for a pass: the background loop never raises the keyring's unlock prompt.
enum class PassCause { Background, User };

// What the sync's status shows while a background pass waits for a locked keyring.
inline constexpr const char* kWaitsForKeyringText = "Cloud sync waits for the keyring to be unlocked.";

struct LoopTiming {
  std::chrono::milliseconds start_delay{std::chrono::seconds(10)};
  std::chrono::milliseconds period{std::chrono::seconds(10)};
};

// What the loop and the command share: the stop, the pass lock and the settings of the client.
// The application owns one.
class CloudSync {
 public:
  // Timings and the request limit can be shortened for tests through QM_CLOUD_SYNC_START_DELAY_MS,
  // QM_CLOUD_SYNC_PERIOD_MS and QM_CLOUD_SYNC_REQUEST_TIMEOUT_MS.
  explicit CloudSync(platform::CredentialStore& store);

  platform::CredentialStore& store() { return store_; }
  StopSignal& stop_signal() { return stop_; }
  const LoopTiming& timing() const { return timing_; }

  // Ends the loop, wakes its waits and drops a request in flight.
  void stop() { stop_.request(); }

  // One pass; passes of the loop and of the command run one at a time. The key is read only when
  // an entry is due. Throws the text that ended the pass, which is also kept as the last error
  // until a pass succeeds. A background pass that meets a locked key sends nothing and shows
  // kWaitsForKeyringText as the last error instead; a later pass finds the keyring unlocked.
  void run_pass(db::Pool& pool, PassCause cause);

 private:
  void push_due_entries(db::Pool& pool, const std::vector<OutboxRow>& due, const std::string& api_key,
                        const Doc* workspace_state);

  platform::CredentialStore& store_;
  StopSignal stop_;
  std::mutex pass_mutex_;
  LoopTiming timing_;
  HttpLimits limits_;
};

// {"pendingChanges", "lastSyncAt", "lastError", "configured", "keySource"} in that order.
json sync_status(db::Pool& pool, platform::CredentialStore& store);

}  // namespace qm::cloud_sync
