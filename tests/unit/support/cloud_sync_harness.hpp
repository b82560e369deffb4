/*
 * Gives tests two routes to one database file: commands sent through the dispatcher, and separate
 * SQLite connections that bypass the store to inspect or alter it. Building the harness opens the
 * store before the commands are registered, and tearing it down stops the sync and waits for
 * running tasks before any member goes. SQL that fails is reported as a test failure instead of
 * being thrown.
 */
#pragma once
// The cloud sync on an open store of its own, reached through a dispatcher that routes the settings
// and cloud-sync commands: what the cloud-sync tests share. The service address points at a test
// server on 127.0.0.1.
#include <sqlite3.h>

#include <memory>
#include <string>

#include "cloud_sync/commands.hpp"
#include "cloud_sync/sync_pass.hpp"
#include "db/commands.hpp"
#include "db/init_database.hpp"
#include "platform/credential_store.hpp"
#include "http_test_server.hpp"
#include "test_app.hpp"

namespace qm_test {

// Rows of a query as arrays of their values (text, integer or null), read straight from the file.
inline json query_rows(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  // The store has the same file open, so wait up to 5 s for its lock instead of failing at once
  // with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  json rows = json::array();
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    // The test is marked failed but goes on, and the caller gets an empty array.
    ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
  } else {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      json row = json::array();
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        switch (sqlite3_column_type(stmt, c)) {
          case SQLITE_NULL: row.push_back(nullptr); break;
          case SQLITE_INTEGER: row.push_back(sqlite3_column_int64(stmt, c)); break;
          // Other types are read as text too, so a real 1.5 arrives as the string "1.5".
          default: row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)));
        }
      }
      rows.push_back(std::move(row));
    }
  }
  // Must come before the close, which refuses while a statement is open. After a failed prepare
  // the statement is null, which finalize accepts.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// Takes several statements separated by semicolons. Unlike query_rows it opens the file for
// writing, and creates it if it is absent.
inline void exec_sql(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) ADD_FAILURE() << error << " in " << sql;
  // sqlite3_exec allocates the message, so it is freed here; on success it is null and this does
  // nothing.
  sqlite3_free(error);
  sqlite3_close(db);
}

class CloudSyncHarness {
 public:
  explicit CloudSyncHarness(qm::platform::CredentialStore& store) : sync_(std::make_unique<qm::cloud_sync::CloudSync>(store)) {
    // init_database returns its failure as text; throwing it keeps a test from running on a store
    // that did not open.
    if (auto failure = qm::db::init_database(handle_, db_)) throw std::runtime_error(*failure);
    qm::db::register_db_commands(dispatcher_, db_);
    qm::cloud_sync::register_cloud_sync_commands(dispatcher_, *sync_, db_);
  }
  // Runs while all members still exist, so tasks left on the runtime can finish with sync_ and db_
  // intact.
  ~CloudSyncHarness() {
    sync_->stop();
    runtime_.wait_idle();
  }

  qm::Dispatcher& dispatcher() { return dispatcher_; }
  qm::cloud_sync::CloudSync& sync() { return *sync_; }
  qm::db::Db& db() { return db_; }
  fs::path db_file() const { return data_.path() / qm::db::kDatabaseFile; }

  void put_workspace(const json& document) {
    ok(dispatcher_, "update_settings", {{"key", "workspaceState"}, {"value", document}});
  }
  json rows(const std::string& sql) const { return query_rows(db_file(), sql); }
  void exec(const std::string& sql) const { exec_sql(db_file(), sql); }
  json status() { return ok(dispatcher_, "cloud_sync_status"); }
  // Returns the whole result, whereas status() passes its own through ok().
  qm::CommandResult sync_now() { return call(dispatcher_, "cloud_sync_now"); }

 private:
  // The order matters: handle_ reads the path of data_, and dispatcher_ takes runtime_.
  // Destruction runs in reverse, so the dispatcher goes first and the folder last.
  TempDir data_;
  FakeHandle handle_{data_.path()};
  qm::db::Db db_;
  std::unique_ptr<qm::cloud_sync::CloudSync> sync_;
  qm::TaskRuntime runtime_;
  qm::Dispatcher dispatcher_{runtime_};
};

// A document whose open project is p1 at /work/p1, enabled for sync, with the given lists.
inline json workspace_with(json missions = json::array(), json tasks = json::array(), json agents = json::array(),
                           json project = nullptr) {
  // Only the project is replaced by a caller's own; the enabled list below stays ["p1"], so a
  // project with id "p2" is not enabled for sync.
  if (project.is_null()) {
    project = {{"id", "p1"}, {"name", "Demo"}, {"path", "/work/p1"}, {"framework", "vite"},
               {"packageManager", "npm"}, {"createdAt", "2025-01-01T00:00:00.000Z"},
               {"updatedAt", "2025-01-02T00:00:00.000Z"}, {"lastOpenedAt", "2025-01-03T00:00:00.000Z"}};
  }
  return {{"project", project},
          {"missions", missions},
          {"tasks", tasks},
          {"agents", agents},
          {"settings", {{"cloudSyncEnabledProjectIds", json::array({"p1"})}}}};
}

}  // namespace qm_test
