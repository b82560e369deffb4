/*
 * Prepares the SQLite store at start-up and hands its connection pool to the shared Db handle. The
 * order is fixed: folder, legacy file, file modes, pool, base tables, migrations, and publishing
 * last, so other code cannot get the pool from db while the schema is half built. The helpers
 * report failure by throwing, and init_database turns what they throw into the text it returns.
 * Running it again on a finished store is harmless, because existing tables and recorded
 * migrations are skipped.
 */
#include "db/init_database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "db/pool.hpp"

namespace qm::db {
namespace fs = std::filesystem;

namespace {

// Executed at every start. IF NOT EXISTS leaves a table that is already there untouched, so a
// column added to this text reaches new stores only; an existing store needs a migration for it.
// Tables refer to each other by plain id columns without foreign keys, so SQLite does not check
// that a referenced row exists.
constexpr const char* kBaseSchema = R"sql(
CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  path TEXT NOT NULL UNIQUE,
  framework TEXT NOT NULL,
  packageManager TEXT NOT NULL,
  createdAt TEXT NOT NULL,
  updatedAt TEXT NOT NULL,
  lastOpenedAt TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS workspaces (
  id TEXT PRIMARY KEY,
  projectId TEXT NOT NULL,
  name TEXT NOT NULL,
  layout TEXT NOT NULL,
  activeTabId TEXT,
  createdAt TEXT NOT NULL,
  updatedAt TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS workspace_tabs (
  id TEXT PRIMARY KEY,
  workspaceId TEXT NOT NULL,
  name TEXT NOT NULL,
  layout TEXT NOT NULL,
  createdAt TEXT NOT NULL,
  updatedAt TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS terminal_panes (
  id TEXT PRIMARY KEY,
  workspaceId TEXT NOT NULL,
  tabId TEXT NOT NULL,
  title TEXT NOT NULL,
  cwd TEXT NOT NULL,
  shell TEXT NOT NULL,
  agentId TEXT,
  taskId TEXT,
  status TEXT NOT NULL,
  createdAt TEXT NOT NULL,
  updatedAt TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS command_blocks (
  id TEXT PRIMARY KEY,
  projectId TEXT,
  workspaceId TEXT,
  terminalPaneId TEXT NOT NULL,
  missionId TEXT,
  taskId TEXT,
  agentId TEXT,
  command TEXT NOT NULL,
  exitCode INTEGER,
  stdoutPath TEXT,
  stderrPath TEXT,
  startedAt TEXT NOT NULL,
  endedAt TEXT,
  durationMs INTEGER
);
CREATE TABLE IF NOT EXISTS missions (
  id TEXT PRIMARY KEY,
  projectId TEXT NOT NULL,
  title TEXT NOT NULL,
  userPrompt TEXT NOT NULL,
  summary TEXT NOT NULL,
  status TEXT NOT NULL,
  riskLevel TEXT NOT NULL,
  finalReport TEXT,
  createdAt TEXT NOT NULL,
  updatedAt TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS tasks (
  id TEXT PRIMARY KEY,
  missionId TEXT NOT NULL,
  projectId TEXT NOT NULL,
  title TEXT NOT NULL,
  description TEXT NOT NULL,
  acceptanceCriteriaJson TEXT NOT NULL,
  type TEXT NOT NULL,
  priority TEXT NOT NULL,
  status TEXT NOT NULL,
  assignedAgentId TEXT,
  dependenciesJson TEXT NOT NULL,
  relatedFilesJson TEXT NOT NULL,
  commandPrompt TEXT,
  resultSummary TEXT,
  errorOutput TEXT,
  createdAt TEXT NOT NULL,
  updatedAt TEXT NOT NULL,
  startedAt TEXT,
  completedAt TEXT
);
CREATE TABLE IF NOT EXISTS agents (
  id TEXT PRIMARY KEY,
  projectId TEXT NOT NULL,
  name TEXT NOT NULL,
  role TEXT NOT NULL,
  cliType TEXT NOT NULL,
  command TEXT NOT NULL,
  commandTemplate TEXT NOT NULL,
  systemPrompt TEXT NOT NULL,
  maxInstances INTEGER NOT NULL,
  autoApprove INTEGER NOT NULL,
  enabled INTEGER NOT NULL,
  createdAt TEXT NOT NULL,
  updatedAt TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS agent_runs (
  id TEXT PRIMARY KEY,
  agentId TEXT NOT NULL,
  missionId TEXT NOT NULL,
  taskId TEXT NOT NULL,
  terminalPaneId TEXT NOT NULL,
  commandBlockId TEXT,
  status TEXT NOT NULL,
  startedAt TEXT NOT NULL,
  endedAt TEXT,
  summary TEXT,
  error TEXT
);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  valueJson TEXT NOT NULL,
  updatedAt TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS memory_index (
  id TEXT PRIMARY KEY,
  projectId TEXT NOT NULL,
  title TEXT NOT NULL,
  path TEXT NOT NULL,
  tagsJson TEXT NOT NULL,
  linksJson TEXT NOT NULL,
  createdAt TEXT NOT NULL,
  updatedAt TEXT NOT NULL
);
)sql";

// Must exist before apply_migration runs, which reads it first. The primary key allows one row per
// version, and applied_at fills itself in.
constexpr const char* kMigrationTable = R"sql(
CREATE TABLE IF NOT EXISTS schema_migrations (
  version INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  applied_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// Relies on the projects table of the base schema. ADD COLUMN has no IF NOT EXISTS form, so a
// second run would fail on a duplicate column; the version row in schema_migrations prevents that.
// SQLite accepts a new NOT NULL column only with a non-null default, hence the empty sync_cursor.
// The partial index keeps remote ids unique while leaving out projects that have none.
constexpr const char* kCloudSyncMigration = R"sql(
ALTER TABLE projects ADD COLUMN remote_id TEXT;
ALTER TABLE projects ADD COLUMN sync_cursor TEXT NOT NULL DEFAULT '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_projects_remote_id ON projects(remote_id) WHERE remote_id IS NOT NULL;
CREATE TABLE IF NOT EXISTS outbox (
  id TEXT PRIMARY KEY,
  project_id TEXT,
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  op TEXT NOT NULL,
  payload TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  next_attempt_at TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_outbox_pending ON outbox(next_attempt_at, created_at);
CREATE INDEX IF NOT EXISTS idx_outbox_entity ON outbox(entity_type, entity_id);
CREATE TABLE IF NOT EXISTS cloud_conflicts (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  field TEXT,
  local_value TEXT,
  remote_value TEXT,
  resolved_value TEXT,
  status TEXT NOT NULL DEFAULT 'open',
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  resolved_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_cloud_conflicts_project_status ON cloud_conflicts(project_id, status);
)sql";

// A step's failure, carrying the text init_database answers.
struct StepFailed {
  // The struct does not derive from std::exception, so init_database needs a catch clause of its
  // own for it.
  std::string text;
};

// A missing file is an ordinary false. Only a failed lookup, such as a folder that may not be
// searched, sets ec and throws, so "cannot tell" is never taken for "not there".
bool path_exists(const fs::path& path) {
  std::error_code ec;
  const bool found = fs::exists(path, ec);
  if (ec) throw StepFailed{ec.message()};
  return found;
}

// On POSIX systems an existing target file is replaced, so a leftover side file beside a missing
// database gives way to the legacy one.
void rename_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) throw StepFailed{ec.message()};
}

// The legacy file becomes the current one only when the current one is missing. Its journal
// files go first, so the data they still hold never ends up beside the wrong file.
void take_over_legacy_file(const fs::path& current, const fs::path& legacy) {
  // An existing current file wins, and the legacy file is then left where it is. On a fresh
  // installation neither exists and there is nothing to move.
  if (path_exists(current) || !path_exists(legacy)) return;
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    fs::path from = legacy;
    from += suffix;
    // Side files are optional. The skip also lets an interrupted takeover resume: while the main
    // file still has its legacy name, the next start comes back here and moves only what is left.
    if (!path_exists(from)) continue;
    fs::path to = current;
    to += suffix;
    rename_file(from, to);
  }
  // Last on purpose: once this file has its new name, the first check above ends any later
  // takeover.
  rename_file(legacy, current);
}

// The database and its side files are 0600 whatever the umask, older ones (0644) included. SQLite
// makes its -wal and -shm files with the database file's mode, so the database is made here first.
void make_store_files_private(const fs::path& file) {
  // O_CREAT makes an empty file when there is none, which SQLite accepts as a new database. The
  // mode given here applies only to a file being created and is reduced by the umask, so fchmod
  // sets it again for both cases. This has to happen before the pool opens the file: closing a
  // descriptor drops the POSIX locks the process holds on that file, including those of SQLite
  // connections.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) throw StepFailed{std::error_code(errno, std::generic_category()).message()};
  const bool tightened = ::fchmod(fd, 0600) == 0;
  // Kept because close may overwrite errno before the failure is reported.
  const int saved = errno;
  ::close(fd);
  if (!tightened) throw StepFailed{std::error_code(saved, std::generic_category()).message()};
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    fs::path side = file;
    side += suffix;
    // ENOENT is the normal case, as these files exist only while SQLite needs them or after an
    // unclean end.
    if (::chmod(side.c_str(), 0600) != 0 && errno != ENOENT) {
      throw StepFailed{std::error_code(errno, std::generic_category()).message()};
    }
  }
}

// Runs the migration and records it in one transaction, so a failure part-way changes nothing.
void apply_migration(Connection& connection, const Migration& migration) {
  // Transaction takes the write lock at once, so of two processes starting together the second
  // waits, then finds the version recorded and skips it. The migration's SQL runs inside this
  // transaction and must not contain BEGIN or COMMIT itself.
  Transaction transaction(connection);
  Statement done = connection.prepare("SELECT version FROM schema_migrations WHERE version = ?1");
  done.bind(1, migration.version);
  // Already applied: leaving without commit rolls back a transaction that has changed nothing. The
  // statement is declared after the transaction and so is finalized before the rollback.
  if (done.step()) return;
  try {
    connection.execute_batch(migration.sql);
  } catch (const DbError& e) {
    // The SQLite message alone would not say which migration broke, so its number and name go in
    // front.
    throw StepFailed{"migration " + std::to_string(migration.version) + " (" + migration.name +
                     ") failed: " + e.what()};
  }
  connection.execute("INSERT INTO schema_migrations (version, name) VALUES (?1, ?2)",
                     {migration.version, migration.name});
  transaction.commit();
}

}  // namespace

const std::vector<Migration>& migrations() {
  // Built on the first call and shared afterwards. init_database applies the entries in list
  // order, not sorted by version, so a new one belongs at the end.
  static const std::vector<Migration> list{{2, "cloud_sync", kCloudSyncMigration}};
  return list;
}

std::optional<std::string> init_database(const AppHandle& app, Db& db, const std::vector<Migration>& migration_list) {
  try {
    const fs::path folder = app.paths().local_data_dir;
    if (folder.empty()) {
      const std::string& why = app.paths().local_data_error;
      // Without a folder nothing is created. The recorded reason is preferred, and the fixed text
      // covers the case where none was recorded.
      return why.empty() ? "the local data folder is unknown" : why;
    }
    make_private_folder(folder);

    const fs::path current = folder / kDatabaseFile;
    take_over_legacy_file(current, folder / kLegacyDatabaseFile);
    make_store_files_private(current);

    std::shared_ptr<Pool> pool = Pool::open(current);
    {
      // The inner block returns the connection to the pool before the pool is published. An
      // exception inside it also gives the connection back, and the pool is then destroyed without
      // db having seen it.
      Connection connection = pool->acquire();
      connection.execute_batch(kBaseSchema);
      connection.execute_batch(kMigrationTable);
      for (const Migration& migration : migration_list) apply_migration(connection, migration);
    }
    db.publish(std::move(pool));
    return std::nullopt;
  } catch (const StepFailed& failure) {
    return failure.text;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

void open_store(const AppHandle& app, Db& db) {
  // A failure does not end the program: it carries on with a db that has no pool.
  if (auto failure = init_database(app, db)) {
    std::cerr << "quillmoor: the local store cannot be opened: " << *failure << std::endl;
  }
}

}  // namespace qm::db
