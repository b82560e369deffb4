/*
 * Runs background sync passes at a steady pace on a runtime task until the stop signal ends the
 * wait between them.
 */
#include "cloud_sync/cloud_sync_loop.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

namespace qm::cloud_sync {
namespace {

void run_tick(CloudSync& sync, db::Db& db) {
  // The shared pointer keeps the pool alive for the whole pass.
  std::shared_ptr<db::Pool> pool;
  try {
    pool = db::db_pool(db);
  } catch (const std::exception&) {
    return;  // the store is not open yet
  }
  try {
    sync.run_pass(*pool, PassCause::Background);
  } catch (const std::exception& e) {
    // After a stop request a failed pass is not reported.
    if (sync.stop_signal().requested()) return;
    const std::string line = std::string("[quillmoor-cloud-sync] ") + e.what() + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

}  // namespace

void start_cloud_sync_loop(TaskRuntime& runtime, CloudSync& sync, db::Db& db) {
  // The task holds references, so sync and db must outlive it.
  runtime.spawn([&sync, &db] {
    using Clock = std::chrono::steady_clock;
    StopSignal& stop = sync.stop_signal();
    if (stop.wait_until(Clock::now() + sync.timing().start_delay)) return;
    auto next_tick = Clock::now();
    for (;;) {
      run_tick(sync, db);
      next_tick += sync.timing().period;
      if (stop.wait_until(next_tick)) return;
    }
  });
}

}  // namespace qm::cloud_sync
