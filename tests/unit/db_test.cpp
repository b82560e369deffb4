/*
 * Tests the local SQLite store from start-up down to single rows: schema and migration, take-over
 * of a legacy file, file modes, settings, records and the connection pool. Most tests start an
 * application on a temporary folder, send it commands, and then read the database file through a
 * pool of their own, so that what was stored is checked apart from what was answered. Settings and
 * record creation need an open store, so tests open it first unless the closed state is their
 * subject. The last group drives the pool alone, without an application.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/application.hpp"
#include "core/uuid.hpp"
#include "db/init_database.hpp"
#include "db/pool.hpp"
#include "db/records.hpp"
#include "support/test_app.hpp"

namespace {

using namespace qm_test;
using Rows = std::vector<std::vector<std::optional<std::string>>>;

// The third group must begin with 4, the version, and the fourth with 8, 9, a or b, the variant
// bits.
const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
// Takes no fraction or one of exactly 3, 6 or 9 digits: .500 passes, .5 does not.
const std::regex kRfc3339("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{3}|\\.\\d{6}|\\.\\d{9})?\\+00:00$");
// The shape of SQLite's datetime('now'): a space in the middle, no fraction and no offset. It
// never matches kRfc3339, so a test can tell the two kinds of stamp apart.
const std::regex kSqliteNow("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$");

// A handle whose hold() makes the database task wait inside its first step until release().
class GatedHandle : public FakeHandle {
 public:
  using FakeHandle::FakeHandle;

  // Blocks the calling thread while held_ is set. The wait gives up the mutex, so release() can
  // get in, and the members are mutable because this override is const.
  const qm::AppPaths& paths() const override {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return !held_; });
    return FakeHandle::paths();
  }

  // Stops only calls of paths() that come after it, so it has to be called before the database
  // task starts. Without a later release() that task waits forever.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      // The flag changes under the mutex, so a waiter cannot miss it between its check and its
      // sleep. The notice is sent after the scope ends, so a woken waiter does not run into a lock
      // still held here.
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable released_;
  bool held_ = false;
};

// Reads the database file directly, every column as text (NULL as nullopt).
Rows query(const fs::path& file, const std::string& sql) {
  // Opens a pool for this one call. Pool, connection and statement are destroyed in reverse order,
  // so the statement is gone before its connection is given back.
  auto pool = qm::db::Pool::open(file);
  auto connection = pool->acquire();
  auto statement = connection.prepare(sql);
  Rows rows;
  while (statement.step()) {
    auto& row = rows.emplace_back();
    for (int i = 0; i < statement.column_count(); ++i) row.push_back(statement.opt_text(i));
  }
  return rows;
}

std::string scalar(const fs::path& file, const std::string& sql) {
  auto rows = query(file, sql);
  // No row and a NULL value both give this text, so a failed lookup shows up as a plain mismatch
  // in the caller's check instead of a read through an empty optional.
  if (rows.empty() || rows[0].empty() || !rows[0][0]) return "<none>";
  return *rows[0][0];
}

void write_raw(const fs::path& file, const std::string& sql) {
  auto pool = qm::db::Pool::open(file);
  // The connection is a temporary and goes back to the pool at the end of this statement, before
  // the pool itself is destroyed.
  pool->acquire().execute_batch(sql);
}

// One program start on a test data folder; the store is opened by open() (or by setup()).
struct Store {
  // The application is built on handle, so handle is declared first and outlives it.
  explicit Store(const fs::path& data_dir) : handle(data_dir), app(std::make_unique<qm::Application>(handle)) {}

  // Calls init_database directly, so the outcome is known on return, without the polling that a
  // start through setup() needs. The result is the error text, with nullopt for success. A test
  // can pass its own list of migrations.
  std::optional<std::string> open(const std::vector<qm::db::Migration>& list = qm::db::migrations()) {
    return qm::db::init_database(handle, app->db(), list);
  }

  GatedHandle handle;
  std::unique_ptr<qm::Application> app;
};

class DbTest : public ::testing::Test {
 protected:
  fs::path data_dir() const { return tmp_.path() / "data" / "dev.quillmoor.app"; }
  fs::path file() const { return data_dir() / "quillmoor.sqlite"; }
  fs::path legacy() const { return data_dir() / "quillmere.sqlite"; }

  // A started store whose database is open.
  qm::Application& opened() {
    // The new Store is built before the assignment destroys the old one. A test that wants a real
    // restart therefore resets store_ first.
    store_ = std::make_unique<Store>(data_dir());
    auto error = store_->open();
    // The text after << is evaluated only when the check fails, which is when error holds a value,
    // so the dereference is valid.
    EXPECT_FALSE(error) << *error;
    return *store_->app;
  }

  // Declared before store_ and so destroyed after it: the database is closed before its folder
  // object goes.
  TempDir tmp_;
  std::unique_ptr<Store> store_;
};

// ---- start-up

TEST_F(DbTest, FileThatIsNoDatabaseKeepsTheStoreClosedAndSaysWhyOnce) {
  // Two kinds of damage lead to two SQLite messages: 8192 letters G have no database header, so
  // the file is not a database, while a cut-off real file is malformed.
  for (const bool truncated : {false, true}) {
    SCOPED_TRACE(truncated ? "truncated" : "garbage");
    TempDir tmp;
    const fs::path folder = tmp.path() / "dev.quillmoor.app";
    const fs::path db_file = folder / "quillmoor.sqlite";
    if (truncated) {
      {
        Store whole(folder);
        ASSERT_FALSE(whole.open());
        // The value of 100000 characters makes the file far longer than the 3000 bytes it is cut
        // to below. The scope then closes the store before the cut.
        ok(*whole.app, "update_settings", {{"key", "k"}, {"value", std::string(100000, 'x')}});
      }
      // The header at the start survives, so SQLite still takes the file for a database, but pages
      // that belong to it are gone.
      fs::resize_file(db_file, 3000);
    } else {
      write_file(db_file, std::string(8192, 'G'));
    }
    Store store(folder);
    // Captured around open_store alone: the reason goes to stderr, while commands keep the general
    // answer. One line break in the captured text means that the reason was reported once.
    testing::internal::CaptureStderr();
    qm::db::open_store(store.handle, store.app->db());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(call(*store.app, "get_settings").error, "Database is still initializing");
    EXPECT_TRUE(said.starts_with("quillmoor: the local store cannot be opened: ")) << said;
    EXPECT_NE(said.find(truncated ? "malformed" : "not a database"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
}


TEST_F(DbTest, CommandsAnswerStillInitializingUntilTheDatabaseTaskHasFinished) {
  Store store(data_dir());
  store.handle.hold();  // the task stops inside its first step
  store.app->setup();

  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"get_settings", json::object()},
           {"update_settings", {{"key", "k"}, {"value", 1}}},
           {"create_mission", {{"payload", json::object()}}},
           {"create_task", {{"payload", json::object()}}},
           {"create_agent", {{"payload", json::object()}}}}) {
    auto r = call(*store.app, name, args);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.error, "Database is still initializing") << name;
  }
  // The commands that change nothing answer at once, open store or not.
  EXPECT_EQ(ok(*store.app, "assign_task", {{"taskId", "t"}, {"agentId", "a"}}), json());
  EXPECT_EQ(ok(*store.app, "update_task", {{"payload", {{"id", "t"}}}}), json());

  store.handle.release();
  qm::CommandResult r;
  // Polls, since setup() gives no sign when its task is done. Only the initializing answer repeats
  // the loop; another error ends it at once and is shown by the assertion, and the deadline keeps
  // a stuck task from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    r = call(*store.app, "get_settings");
    if (!r.ok) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (!r.ok && r.error == "Database is still initializing" && std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, json::object());
  EXPECT_TRUE(fs::exists(file()));
}

// Each table as "column TYPE [NN] [PK] [DEFAULT x]", in declaration order.
std::map<std::string, std::string> table_shapes(const fs::path& file) {
  std::map<std::string, std::string> shapes;
  for (const auto& t : query(file, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    std::string shape;
    // notnull is a keyword of SQLite and has to be quoted to name the column.
    for (const auto& c : query(file, "SELECT name, type, \"notnull\", pk, dflt_value FROM pragma_table_info('" +
                                         *t[0] + "') ORDER BY cid")) {
      if (!shape.empty()) shape += ", ";
      shape += *c[0] + " " + *c[1];
      if (*c[2] == "1") shape += " NN";
      // pk is the column's position in the primary key, counted from 1, with 0 for a column
      // outside it. A TEXT key without NOT NULL therefore reads PK but not NN.
      if (*c[3] != "0") shape += " PK";
      // The default is SQL text, so a text default keeps its quotes: status TEXT NN DEFAULT
      // 'open'. A column without a default has NULL here and adds nothing.
      if (c[4]) shape += " DEFAULT " + *c[4];
    }
    shapes[*t[0]] = shape;
  }
  return shapes;
}

// A handle whose folders come from this process's environment, as the program's do.
class ResolvedHandle : public FakeHandle {
 public:
  const qm::AppPaths& paths() const override { return resolved; }
  // Read once, when the handle is built, so the environment has to be set before that.
  qm::AppPaths resolved = qm::resolve_app_paths();
};

TEST(DataFolder, WithoutHomeTheStoreAnswersWhyInsteadOfUsingTheTemporaryFolder) {
  struct Case {
    std::optional<std::string> home, xdg;
    fs::path expected;  // empty: no data folder
  };
  const TempDir home("qm-home");
  // An empty HOME and a relative XDG_DATA_HOME count as not set, so the second row finds no
  // folder, like the first. With HOME alone the folder lies under .local/share; an absolute
  // XDG_DATA_HOME is used as it is.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {}},
      {"", "relative/data", {}},
      {home.str(), std::nullopt, home.path() / ".local/share/dev.quillmoor.app"},
      {std::nullopt, (home.path() / "xdg").string(), home.path() / "xdg/dev.quillmoor.app"},
  };
  for (const auto& c : cases) {
    // An absent value is first set to an empty text and then removed below, because unset and
    // empty are separate cases.
    ScopedEnv h("HOME", c.home.value_or(""));
    ScopedEnv x("XDG_DATA_HOME", c.xdg.value_or(""));
    if (!c.home) unsetenv("HOME");
    if (!c.xdg) unsetenv("XDG_DATA_HOME");
    const qm::AppPaths paths = qm::resolve_app_paths();
    SCOPED_TRACE(c.home.value_or("(unset)") + " / " + c.xdg.value_or("(unset)"));
    EXPECT_EQ(paths.local_data_dir, c.expected);
    // Where a folder is found the path is all that is checked; only the rows without one go on to
    // start an application.
    if (!c.expected.empty()) continue;

    ResolvedHandle handle;
    qm::Application app(handle);
    app.setup();
    // The database task decides at once; until then the store is "still initializing".
    std::string error;
    const auto deadline = std::chrono::steady_clock::now() + kEventWait;
    do {
      error = err(app.dispatcher(), "get_settings", json::object());
    } while (error == "Database is still initializing" && std::chrono::steady_clock::now() < deadline);
    // This reason becomes the command's own answer. A folder that is known but cannot be created
    // leaves the initializing answer in place, as
    // DataFolderThatCannotBeCreatedLeavesTheStoreClosed shows.
    EXPECT_EQ(error, "Cannot find the local data folder: neither XDG_DATA_HOME nor HOME is set");
  }
}

TEST_F(DbTest, FreshFileGetsTheWholeSchemaAndOneMigrationRow) {
  opened();
  // Columns are compared in declaration order, so remote_id and sync_cursor, which the migration
  // adds, stand last in projects. A column moved, renamed or given another default fails the
  // comparison.
  const std::map<std::string, std::string> expected{
      {"agent_runs",
       "id TEXT PK, agentId TEXT NN, missionId TEXT NN, taskId TEXT NN, terminalPaneId TEXT NN, commandBlockId TEXT, "
       "status TEXT NN, startedAt TEXT NN, endedAt TEXT, summary TEXT, error TEXT"},
      {"agents",
       "id TEXT PK, projectId TEXT NN, name TEXT NN, role TEXT NN, cliType TEXT NN, command TEXT NN, "
       "commandTemplate TEXT NN, systemPrompt TEXT NN, maxInstances INTEGER NN, autoApprove INTEGER NN, "
       "enabled INTEGER NN, createdAt TEXT NN, updatedAt TEXT NN"},
      {"cloud_conflicts",
       "id TEXT PK, project_id TEXT NN, entity_type TEXT NN, entity_id TEXT NN, field TEXT, local_value TEXT, "
       "remote_value TEXT, resolved_value TEXT, status TEXT NN DEFAULT 'open', created_at TEXT NN DEFAULT "
       "datetime('now'), updated_at TEXT NN DEFAULT datetime('now'), resolved_at TEXT"},
      {"command_blocks",
       "id TEXT PK, projectId TEXT, workspaceId TEXT, terminalPaneId TEXT NN, missionId TEXT, taskId TEXT, "
       "agentId TEXT, command TEXT NN, exitCode INTEGER, stdoutPath TEXT, stderrPath TEXT, startedAt TEXT NN, "
       "endedAt TEXT, durationMs INTEGER"},
      {"memory_index",
       "id TEXT PK, projectId TEXT NN, title TEXT NN, path TEXT NN, tagsJson TEXT NN, linksJson TEXT NN, "
       "createdAt TEXT NN, updatedAt TEXT NN"},
      {"missions",
       "id TEXT PK, projectId TEXT NN, title TEXT NN, userPrompt TEXT NN, summary TEXT NN, status TEXT NN, "
       "riskLevel TEXT NN, finalReport TEXT, createdAt TEXT NN, updatedAt TEXT NN"},
      {"outbox",
       "id TEXT PK, project_id TEXT, entity_type TEXT NN, entity_id TEXT NN, op TEXT NN, payload TEXT NN, "
       "attempts INTEGER NN DEFAULT 0, last_error TEXT, next_attempt_at TEXT, created_at TEXT NN DEFAULT "
       "datetime('now'), updated_at TEXT NN DEFAULT datetime('now')"},
      {"projects",
       "id TEXT PK, name TEXT NN, path TEXT NN, framework TEXT NN, packageManager TEXT NN, createdAt TEXT NN, "
       "updatedAt TEXT NN, lastOpenedAt TEXT NN, remote_id TEXT, sync_cursor TEXT NN DEFAULT ''"},
      {"schema_migrations", "version INTEGER PK, name TEXT NN, applied_at TEXT NN DEFAULT datetime('now')"},
      {"settings", "key TEXT PK, valueJson TEXT NN, updatedAt TEXT NN"},
      {"tasks",
       "id TEXT PK, missionId TEXT NN, projectId TEXT NN, title TEXT NN, description TEXT NN, "
       "acceptanceCriteriaJson TEXT NN, type TEXT NN, priority TEXT NN, status TEXT NN, assignedAgentId TEXT, "
       "dependenciesJson TEXT NN, relatedFilesJson TEXT NN, commandPrompt TEXT, resultSummary TEXT, "
       "errorOutput TEXT, createdAt TEXT NN, updatedAt TEXT NN, startedAt TEXT, completedAt TEXT"},
      {"terminal_panes",
       "id TEXT PK, workspaceId TEXT NN, tabId TEXT NN, title TEXT NN, cwd TEXT NN, shell TEXT NN, agentId TEXT, "
       "taskId TEXT, status TEXT NN, createdAt TEXT NN, updatedAt TEXT NN"},
      {"workspace_tabs",
       "id TEXT PK, workspaceId TEXT NN, name TEXT NN, layout TEXT NN, createdAt TEXT NN, updatedAt TEXT NN"},
      {"workspaces",
       "id TEXT PK, projectId TEXT NN, name TEXT NN, layout TEXT NN, activeTabId TEXT, createdAt TEXT NN, "
       "updatedAt TEXT NN"},
  };
  const auto shapes = table_shapes(file());
  // An absent table is compared as a marker text, since at() would throw and end the test at the
  // first gap. The size check after the loop catches tables that are not expected.
  for (const auto& [table, shape] : expected) EXPECT_EQ(shapes.count(table) ? shapes.at(table) : "<missing>", shape) << table;
  EXPECT_EQ(shapes.size(), expected.size());

  // path UNIQUE, the partial unique index on remote_id, and the three plain indexes.
  EXPECT_EQ(scalar(file(), "SELECT count(*) FROM pragma_index_list('projects') WHERE \"unique\" = 1 AND origin = 'u'"),
            "1");
  // Indexes that SQLite makes for UNIQUE and PRIMARY KEY have no SQL text, so the condition leaves
  // only those made by CREATE INDEX.
  EXPECT_EQ(query(file(), "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
            (Rows{{"idx_cloud_conflicts_project_status", "cloud_conflicts"},
                  {"idx_outbox_entity", "outbox"},
                  {"idx_outbox_pending", "outbox"},
                  {"idx_projects_remote_id", "projects"}}));
  EXPECT_NE(scalar(file(), "SELECT sql FROM sqlite_master WHERE name = 'idx_projects_remote_id'").find("WHERE remote_id IS NOT NULL"),
            std::string::npos);

  auto migrations = query(file(), "SELECT version, name, applied_at FROM schema_migrations");
  // A fresh file gets one row, numbered 2; no row is written for the tables of the base schema.
  ASSERT_EQ(migrations.size(), 1u);
  EXPECT_EQ(migrations[0][0], "2");
  EXPECT_EQ(migrations[0][1], "cloud_sync");
  EXPECT_TRUE(std::regex_match(*migrations[0][2], kSqliteNow)) << *migrations[0][2];

  // A second start runs the schema again without error and adds no migration row.
  store_.reset();
  opened();
  EXPECT_EQ(query(file(), "SELECT version, name FROM schema_migrations"), (Rows{{"2", "cloud_sync"}}));
  EXPECT_EQ(table_shapes(file()), shapes);
}

TEST_F(DbTest, MigrationFailingPartWayChangesNothingAndTheNextStartRunsIt) {
  // The broken list is built from the real migration, so the test follows it when its statements
  // change.
  const qm::db::Migration& real = qm::db::migrations().at(0);
  // The real statements first (they add columns and tables), then one that fails.
  std::vector<qm::db::Migration> broken{{real.version, real.name, real.sql + "\nINSERT INTO no_such_table VALUES (1);"}};
  {
    Store store(data_dir());
    auto error = store.open(broken);
    ASSERT_TRUE(error);
    // The text is put together from the migration's version and name and SQLite's own message.
    EXPECT_EQ(*error, "migration 2 (cloud_sync) failed: no such table: no_such_table");
    EXPECT_EQ(call(*store.app, "get_settings").error, "Database is still initializing");
  }
  // SQLite can roll back schema changes like row changes, so zero here means that the added
  // columns, tables and index went together with the failed statement. The count of
  // schema_migrations can be read at all because that table is made outside the failed migration.
  EXPECT_EQ(scalar(file(), "SELECT count(*) FROM pragma_table_info('projects') WHERE name IN ('remote_id', 'sync_cursor')"), "0");
  EXPECT_EQ(scalar(file(), "SELECT count(*) FROM sqlite_master WHERE name IN ('outbox', 'cloud_conflicts', 'idx_projects_remote_id')"), "0");
  EXPECT_EQ(scalar(file(), "SELECT count(*) FROM schema_migrations"), "0");

  // Opens with the real list. With no row recorded, the migration counts as not yet run, and both
  // columns appear this time.
  qm::Application& app = opened();
  EXPECT_EQ(query(file(), "SELECT version, name FROM schema_migrations"), (Rows{{"2", "cloud_sync"}}));
  EXPECT_EQ(scalar(file(), "SELECT count(*) FROM pragma_table_info('projects') WHERE name IN ('remote_id', 'sync_cursor')"), "2");
  EXPECT_EQ(ok(app, "get_settings"), json::object());
}

TEST_F(DbTest, LegacyFileIsTakenOverWithItsJournalWhenTheNewOneIsMissing) {
  fs::create_directories(data_dir());
  // A legacy database whose last write still sits in its write-ahead log.
  sqlite3* raw = nullptr;
  // Uses the SQLite library directly, because the log has to stay behind after closing, which
  // takes a setting on the raw connection.
  ASSERT_EQ(sqlite3_open(legacy().c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw,
                         "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                         "CREATE TABLE marker (v TEXT); INSERT INTO marker VALUES ('legacy');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Closing the last connection normally copies the log into the database and deletes it. This
  // setting, with wal_autocheckpoint=0 above, leaves the marker table in the log alone.
  ASSERT_EQ(sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  fs::path legacy_wal = legacy();
  legacy_wal += "-wal";
  ASSERT_TRUE(fs::exists(legacy_wal));

  opened();
  EXPECT_FALSE(fs::exists(legacy()));
  EXPECT_FALSE(fs::exists(legacy_wal));
  // SQLite looks for a log named after its database file, so the marker is readable only if the
  // log was moved and renamed along with it. Moving the database alone would lose the row.
  EXPECT_EQ(scalar(file(), "SELECT v FROM marker"), "legacy");
  EXPECT_EQ(query(file(), "SELECT version, name FROM schema_migrations"), (Rows{{"2", "cloud_sync"}}));
}

TEST_F(DbTest, LegacyFileIsLeftAloneWhenTheNewOneExists) {
  fs::create_directories(data_dir());
  write_raw(legacy(), "CREATE TABLE marker (v TEXT); INSERT INTO marker VALUES ('legacy');");
  write_raw(file(), "CREATE TABLE marker (v TEXT); INSERT INTO marker VALUES ('current');");
  // The whole file is kept for comparison, so even a changed header byte in the legacy database
  // would show.
  const std::string legacy_bytes = read_file(legacy());

  opened();
  EXPECT_EQ(scalar(file(), "SELECT v FROM marker"), "current");
  EXPECT_EQ(read_file(legacy()), legacy_bytes);
  // Comes after the byte comparison, because this query opens the legacy file itself.
  EXPECT_EQ(scalar(legacy(), "SELECT count(*) FROM sqlite_master WHERE name = 'settings'"), "0");
}

TEST_F(DbTest, DataFolderThatCannotBeCreatedLeavesTheStoreClosed) {
  fs::create_directories(tmp_.path());
  // No folder can be made below a regular file, whatever rights the user has, so the failure does
  // not depend on who runs the test.
  std::ofstream(tmp_.path() / "blocker") << "a file where a folder should be";
  Store store(tmp_.path() / "blocker" / "dev.quillmoor.app");
  auto error = store.open();
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->empty());
  for (const char* name : {"get_settings", "create_agent"}) {
    auto r = call(*store.app, name, {{"payload", json::object()}});
    EXPECT_EQ(r.error, "Database is still initializing") << name;
  }
  EXPECT_EQ(ok(*store.app, "assign_task", {{"taskId", "t"}, {"agentId", "a"}}), json());
}

// ---- the modes of the data folder and the store's files

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Keeps the setuid, setgid and sticky bits beside the nine permission bits, so an extra one
  // fails the comparison too. A missing file gives 0, which equals none of the expected modes.
  return st.st_mode & 07777;
}

// A database in WAL mode whose -wal and -shm stay beside it, as a running start leaves them.
void leave_wal_files(const fs::path& file) {
  // A failed ASSERT leaves only this helper and not the test that called it, so the caller checks
  // for itself that the three files exist.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE marker (v TEXT);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
  sqlite3_close(raw);
}

TEST_F(DbTest, DataFolderAndStoreFilesAreTheUsersAloneWhateverTheUmask) {
  struct Case {
    const char* name;
    mode_t umask;
    bool older_start;  // the folder 0755 and the files 0644 from a start before
  };
  // The umask removes bits from each newly made file: with 022 a file asked for as 0666 becomes
  // 0644, and with 0277 even one asked for as 0600 becomes 0400, which its owner cannot write. The
  // expected 0600 therefore cannot come from creation alone. The older rows begin with modes that
  // are too wide and have to be narrowed.
  const Case cases[] = {{"usual umask", 022, false}, {"no umask", 0, false}, {"strict umask", 0277, false},
                        {"older start", 022, true}, {"older start, no umask", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = tmp_.path() / c.name / "dev.quillmoor.app";
    const fs::path database = folder / "quillmoor.sqlite";
    const auto side = [&](const char* suffix) { return fs::path(database.string() + suffix); };
    if (c.older_start) {
      fs::create_directories(folder);
      leave_wal_files(database);
      for (const fs::path& path : {database, side("-wal"), side("-shm")}) {
        ASSERT_TRUE(fs::exists(path)) << path;
        fs::permissions(path, fs::perms(0644));
      }
      fs::permissions(folder, fs::perms(0755));
    }
    // The umask belongs to the whole process, so it is put back right after the open and before
    // the assertion, which could leave the test early.
    const mode_t before = ::umask(c.umask);
    {
      Store store(folder);
      const auto error = store.open();
      ::umask(before);
      ASSERT_FALSE(error) << *error;
      // Side files made by this start have the database's mode.
      write_raw(database, "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS later (v TEXT);");
      EXPECT_EQ(ok(*store.app, "update_settings", {{"key", "k"}, {"value", 1}}), json());
      // A pool beside the application's, whose write makes sure that there is a log to look at.
      auto pool = qm::db::Pool::open(database);
      auto held = pool->acquire();  // keeps the -wal and -shm while they are looked at
      held.execute_batch("INSERT INTO later VALUES ('x')");
      EXPECT_EQ(mode_of(folder), 0700u);
      for (const fs::path& path : {database, side("-wal"), side("-shm")}) EXPECT_EQ(mode_of(path), 0600u) << path;
    }
  }
}

// ---- settings

// A page that loads while its predecessor's last save is queued reads what that save stores.
TEST_F(DbTest, ReadSentRightAfterASaveAnswersTheSavedDocument) {
  qm::Application& app = opened();
  const std::string padding(64 * 1024, 'x');  // a document of a real size takes a while to store
  int older = 0;
  for (int i = 1; i <= 100; ++i) {
    // The read is sent before the save is answered, so the pair tests the order in which commands
    // are run and not the speed of the caller.
    auto saved = send(app, "update_settings", {{"key", "workspaceState"}, {"value", {{"save", i}, {"padding", padding}}}});
    auto read = send(app, "get_settings");
    // Bounded waits turn a command that never answers into a failure; get() alone would hang.
    ASSERT_EQ(read.wait_for(kAnswerWait), std::future_status::ready);
    ASSERT_EQ(saved.wait_for(kAnswerWait), std::future_status::ready);
    const qm::CommandResult answer = read.get();
    ASSERT_TRUE(answer.ok) << answer.error;
    ASSERT_TRUE(saved.get().ok);
    const json stored = answer.value.value("workspaceState", json::object());
    // A missing document counts as 0, which never equals i because i starts at 1. Counting instead
    // of failing at once shows how often the order was broken.
    if (stored.value("save", 0) != i) ++older;
  }
  EXPECT_EQ(older, 0) << "reads that answered an older document, of 100";
}

TEST_F(DbTest, SettingsRoundTripWithSortedKeysAtEveryLevel) {
  qm::Application& app = opened();
  EXPECT_EQ(ok(app, "get_settings"), json::object());

  // Keys are sorted by byte value, capitals first, so B comes before a and b. Arrays keep their
  // order; only the keys of the objects inside them are sorted.
  json nested = json::parse(R"({"b":1,"a":{"d":[{"z":1,"y":2}],"c":null},"B":"x y"})");
  EXPECT_EQ(ok(app, "update_settings", {{"key", "workspaceState"}, {"value", nested}}), json());
  // A null is a value and is stored as the text null; only a call without the key value is
  // refused, as checked below.
  EXPECT_EQ(ok(app, "update_settings", {{"key", "cloudSyncLastError"}, {"value", nullptr}}), json());
  EXPECT_EQ(ok(app, "update_settings", {{"key", "Zed"}, {"value", "first"}}), json());
  // Saves Zed a second time, with another type: the row is replaced, so three rows remain from
  // four saves.
  EXPECT_EQ(ok(app, "update_settings", {{"key", "Zed"}, {"value", {3, 2, 1}}}), json());

  EXPECT_EQ(query(file(), "SELECT key, valueJson FROM settings ORDER BY key"),
            (Rows{{"Zed", "[3,2,1]"},
                  {"cloudSyncLastError", "null"},
                  {"workspaceState", R"({"B":"x y","a":{"c":null,"d":[{"y":2,"z":1}]},"b":1})"}}));
  for (const auto& row : query(file(), "SELECT updatedAt FROM settings")) {
    EXPECT_TRUE(std::regex_match(*row[0], kSqliteNow)) << *row[0];
  }
  // Compared as text, because equality of two JSON objects says nothing about the order of their
  // keys.
  EXPECT_EQ(ok(app, "get_settings").dump(),
            R"({"Zed":[3,2,1],"cloudSyncLastError":null,"workspaceState":{"B":"x y","a":{"c":null,"d":[{"y":2,"z":1}]},"b":1}})");

  // The command layer refuses a call without a value or with a key that is not a text.
  EXPECT_EQ(call(app, "update_settings", {{"key", "k"}}).error,
            "invalid args `value` for command `update_settings`: command update_settings missing required key value");
  EXPECT_FALSE(call(app, "update_settings", {{"key", 5}, {"value", 1}}).ok);
  // Still three rows: neither refused call wrote anything.
  EXPECT_EQ(scalar(file(), "SELECT count(*) FROM settings"), "3");
}

TEST_F(DbTest, ReplacedAndDeletedValuesLeaveNoByteInTheFile) {
  qm::Application& app = opened();
  // Short values stay in the row's page; long ones spill into overflow pages that are freed.
  const std::string short_secret = "sk-short-replaced-0451";
  // With 9000 letters in the middle the value does not fit SQLite's default page of 4096 bytes.
  const std::string long_secret = "sk-long-" + std::string(9000, 'q') + "-end";
  ok(app, "update_settings", {{"key", "workspaceState"}, {"value", {{"env", {{"K", short_secret}}}}}});
  ok(app, "update_settings", {{"key", "big"}, {"value", long_secret}});
  ok(app, "update_settings", {{"key", "workspaceState"}, {"value", {{"env", {{"K", ""}}}}}});
  ok(app, "update_settings", {{"key", "big"}, {"value", "small now"}});
  store_.reset();  // every connection closed: what is in the file is all there is

  const std::string bytes = read_file(file());
  EXPECT_EQ(bytes.find(short_secret), std::string::npos);
  // A long value is split over several pages, so a search for the whole of it could miss what is
  // left. Its start and its end are looked for separately.
  EXPECT_EQ(bytes.find("sk-long-"), std::string::npos);
  EXPECT_EQ(bytes.find("-end"), std::string::npos);
}

TEST_F(DbTest, StoredTextThatDoesNotParseIsAnsweredAsAString) {
  qm::Application& app = opened();
  // Written past the command layer, to get texts into valueJson that are not valid JSON. The three
  // values of a row are key, valueJson and updatedAt.
  write_raw(file(),
            "INSERT INTO settings VALUES ('bare', 'hello', 'x'), ('quoted', '\"hello\"', 'x'), "
            "('trailing', '{} x', 'x'), ('empty', '', 'x'), ('number', '42', 'x'), ('object', '{\"b\":1,\"a\":2}', 'x')");
  // What parses is answered as its value: 42 becomes a number, and the object comes back with
  // sorted keys. The rest is answered whole as a string, so {} x is not cut down to its valid
  // start, and hello gives the same answer with and without quotes.
  EXPECT_EQ(ok(app, "get_settings").dump(),
            R"({"bare":"hello","empty":"","number":42,"object":{"a":2,"b":1},"quoted":"hello","trailing":"{} x"})");
}

TEST_F(DbTest, StoredValueDeeperThanTheReaderTakesIsAnsweredAsItsText) {
  qm::Application& app = opened();
  // The limit lies between these two: 256 nested arrays are parsed, 257 come back as text. The
  // third, with 200000 levels, must be turned away without the reader running out of stack.
  const std::string shallow = std::string(256, '[') + std::string(256, ']');
  const std::string deep = std::string(257, '[') + std::string(257, ']');
  const std::string very_deep = std::string(200000, '[') + std::string(200000, ']');
  auto pool = qm::db::Pool::open(file());
  auto connection = pool->acquire();
  connection.execute("INSERT INTO settings VALUES ('shallow', ?1, 'x'), ('deep', ?2, 'x'), ('veryDeep', ?3, 'x')",
                     {shallow, deep, very_deep});
  const json settings = ok(app, "get_settings");
  EXPECT_TRUE(settings.at("shallow").is_array());
  EXPECT_EQ(settings.at("deep"), json(deep));
  EXPECT_EQ(settings.at("veryDeep"), json(very_deep));
}

TEST_F(DbTest, SavesOfOneKeyLandInTheOrderMade) {
  qm::Application& app = opened();
  std::vector<std::future<qm::CommandResult>> answers;
  for (int i = 0; i < 100; ++i) {
    // Two keys take turns and nobody waits, so 200 saves can be queued at once. The last round has
    // i = 99, so n must end at 99 and other at -99.
    answers.push_back(send(app, "update_settings", {{"key", "workspaceState"}, {"value", {{"n", i}}}}));
    answers.push_back(send(app, "update_settings", {{"key", "other"}, {"value", -i}}));
  }
  for (auto& a : answers) {
    auto r = a.get();
    EXPECT_TRUE(r.ok) << r.error;
  }
  EXPECT_EQ(ok(app, "get_settings"), (json{{"other", -99}, {"workspaceState", {{"n", 99}}}}));
}

// ---- records

TEST_F(DbTest, RecordWithoutATextIdGetsANewUuidV4AndDefaults) {
  qm::Application& app = opened();
  json id = ok(app, "create_mission", {{"payload", json::object()}});
  ASSERT_TRUE(id.is_string());
  EXPECT_TRUE(std::regex_match(id.get<std::string>(), kUuidV4)) << id;
  auto row = query(file(), "SELECT id, projectId, title, userPrompt, summary, status, riskLevel, finalReport, createdAt, "
                           "updatedAt FROM missions");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][0], id.get<std::string>());
  // Columns 1 to 7, projectId to finalReport: a required column gets an empty text or a default
  // word, while finalReport may be NULL and stays so.
  EXPECT_EQ((std::vector<std::optional<std::string>>(row[0].begin() + 1, row[0].begin() + 8)),
            (std::vector<std::optional<std::string>>{"", "Mission", "", "", "Draft", "medium", std::nullopt}));
  EXPECT_TRUE(std::regex_match(*row[0][8], kRfc3339)) << *row[0][8];
  // Equal to the last digit, so both columns hold one stamp and not two readings of the clock.
  EXPECT_EQ(row[0][8], row[0][9]);

  // A number is not an id; an empty text is.
  json other = ok(app, "create_mission", {{"payload", {{"id", 42}}}});
  EXPECT_TRUE(std::regex_match(other.get<std::string>(), kUuidV4));
  EXPECT_NE(other, id);
  EXPECT_EQ(ok(app, "create_mission", {{"payload", {{"id", ""}}}}), "");
  // A payload that is not an object is a record without members.
  EXPECT_TRUE(std::regex_match(ok(app, "create_agent", {{"payload", {1, 2}}}).get<std::string>(), kUuidV4));
  // One from the empty payload, one from the number and one from the empty id; the array went to
  // create_agent and is no mission.
  EXPECT_EQ(scalar(file(), "SELECT count(*) FROM missions"), "3");
  EXPECT_EQ(scalar(file(), "SELECT count(*) FROM missions WHERE id = ''"), "1");

  std::set<std::string> ids;
  for (int i = 0; i < 2000; ++i) {
    auto u = qm::new_uuid_v4();
    ASSERT_TRUE(std::regex_match(u, kUuidV4)) << u;
    ids.insert(u);
  }
  // A set drops duplicates, so a smaller size would mean that an id came twice.
  EXPECT_EQ(ids.size(), 2000u);
}

TEST_F(DbTest, RecordWithAnIdReplacesTheWholeRow) {
  qm::Application& app = opened();
  json first{{"id", "t1"}, {"title", "first"}, {"status", "Done"}, {"description", "d"}, {"createdAt", "then"},
             {"assignedAgentId", "a1"}};
  EXPECT_EQ(ok(app, "create_task", {{"payload", first}}), "t1");
  // The second payload has only an id and a title. The row is written anew and not merged: Done
  // goes back to Backlog, the description to an empty text and the agent to NULL.
  EXPECT_EQ(ok(app, "create_task", {{"payload", {{"id", "t1"}, {"title", "second"}}}}), "t1");
  auto rows = query(file(), "SELECT id, title, status, description, assignedAgentId, createdAt FROM tasks");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ((std::vector<std::optional<std::string>>(rows[0].begin(), rows[0].begin() + 5)),
            (std::vector<std::optional<std::string>>{"t1", "second", "Backlog", "", std::nullopt}));
  // The stamp then of the first payload is gone too; the replaced row gets a new creation time.
  EXPECT_TRUE(std::regex_match(*rows[0][5], kRfc3339)) << *rows[0][5];

  // The updates change nothing.
  EXPECT_EQ(ok(app, "update_task", {{"payload", {{"id", "t1"}, {"title", "third"}}}}), json());
  // The update commands answer null even for a payload that is a number or null.
  EXPECT_EQ(ok(app, "update_mission", {{"payload", 1}}), json());
  EXPECT_EQ(ok(app, "update_agent", {{"payload", nullptr}}), json());
  EXPECT_EQ(scalar(file(), "SELECT title FROM tasks WHERE id = 't1'"), "second");
}

TEST_F(DbTest, RecordColumnsFollowTheirKindRules) {
  qm::Application& app = opened();
  struct Case {
    const char* command;
    json payload;
    // An expression with its FROM part; the loop puts SELECT before it and a condition on the new
    // id after it.
    const char* select;
    // nullopt stands for SQL NULL. Joining with || gives NULL as soon as one part is NULL, so a
    // column expected to be NULL is selected alone.
    std::optional<std::string> stored;
  };
  // A value of the wrong type is treated as absent, with no error. maxInstances takes only JSON
  // integers that fit 64 signed bits: 3.0, "3" and 9223372036854775808, one past the largest, all
  // give the default 1. An empty text is a text and is kept, but the name 7 becomes Agent. Lists
  // accept any JSON and are stored as its text, and are read from acceptanceCriteria, not from the
  // column name acceptanceCriteriaJson.
  const std::vector<Case> cases{
      {"create_agent", json::object(),
       "name || '|' || role || '|' || cliType || '|' || command || '|' || commandTemplate || '|' || systemPrompt || '|' "
       "|| maxInstances || '|' || autoApprove || '|' || enabled || '|' || projectId FROM agents",
       R"(Agent|Builder|codex|codex|codex exec "{{prompt}}"||1|0|1|)"},
      {"create_agent", {{"cliType", "claude"}}, "command FROM agents", "codex"},
      {"create_agent", {{"maxInstances", 3}}, "maxInstances FROM agents", "3"},
      {"create_agent", {{"maxInstances", -2}}, "maxInstances FROM agents", "-2"},
      {"create_agent", {{"maxInstances", 2.5}}, "maxInstances FROM agents", "1"},
      {"create_agent", {{"maxInstances", 3.0}}, "maxInstances FROM agents", "1"},
      {"create_agent", {{"maxInstances", "3"}}, "maxInstances FROM agents", "1"},
      {"create_agent", {{"maxInstances", 9223372036854775808ull}}, "maxInstances FROM agents", "1"},
      {"create_agent", {{"maxInstances", 9223372036854775807ll}}, "maxInstances FROM agents", "9223372036854775807"},
      {"create_agent", {{"enabled", "false"}}, "enabled FROM agents", "1"},
      {"create_agent", {{"enabled", false}, {"autoApprove", true}}, "enabled || autoApprove FROM agents", "01"},
      {"create_agent", {{"name", ""}}, "'[' || name || ']' FROM agents", "[]"},
      {"create_agent", {{"name", 7}}, "name FROM agents", "Agent"},
      {"create_task", json::object(),
       "title || '|' || type || '|' || priority || '|' || status || '|' || acceptanceCriteriaJson || '|' || "
       "dependenciesJson || '|' || relatedFilesJson FROM tasks",
       "Task|feature|medium|Backlog|null|null|null"},
      {"create_task", {{"acceptanceCriteria", {"a", "b"}}}, "acceptanceCriteriaJson FROM tasks", R"(["a","b"])"},
      {"create_task", {{"dependencies", "x"}}, "dependenciesJson FROM tasks", R"("x")"},
      {"create_task", {{"relatedFiles", {{"b", 1}, {"a", {{"d", 1}, {"c", 2}}}}}}, "relatedFilesJson FROM tasks",
       R"({"a":{"c":2,"d":1},"b":1})"},
      {"create_task", {{"relatedFiles", nullptr}}, "relatedFilesJson FROM tasks", "null"},
      {"create_task", {{"acceptanceCriteriaJson", {"ignored"}}}, "acceptanceCriteriaJson FROM tasks", "null"},
      {"create_task", {{"assignedAgentId", 5}}, "assignedAgentId FROM tasks", std::nullopt},
      {"create_task", {{"startedAt", "s"}, {"completedAt", ""}}, "startedAt || '|' || completedAt FROM tasks", "s|"},
      {"create_mission", {{"finalReport", "done"}, {"createdAt", "c"}, {"updatedAt", 1}}, "finalReport || '|' || createdAt FROM missions", "done|c"},
      {"create_mission", {{"updatedAt", 1}}, "updatedAt FROM missions", "<rfc3339>"},
  };
  for (const auto& c : cases) {
    json id = ok(app, c.command, {{"payload", c.payload}});
    ASSERT_TRUE(id.is_string());
    // No payload here has an id, so each id is a new UUID without quotes, and it picks this case's
    // row among those of the cases before.
    std::string sql = std::string("SELECT ") + c.select + " WHERE id = '" + id.get<std::string>() + "'";
    auto rows = query(file(), sql);
    ASSERT_EQ(rows.size(), 1u) << sql;
    // The exact time cannot be known beforehand, so this marker asks for the shape of a stamp
    // only.
    if (c.stored && *c.stored == "<rfc3339>") {
      EXPECT_TRUE(std::regex_match(rows[0][0].value_or(""), kRfc3339)) << c.payload;
    } else {
      EXPECT_EQ(rows[0][0], c.stored) << c.command << " " << c.payload;
    }
  }
}

TEST_F(DbTest, ConcurrentRecordWritesAllLand) {
  qm::Application& app = opened();
  std::vector<std::future<qm::CommandResult>> answers;
  for (int i = 0; i < 60; ++i) {
    // Odd numbers create tasks and even ones save settings, 30 of each from 0 to 59. Each setting
    // has its own key and each task gets a new id, so no write replaces another and a lost one
    // shows in the counts.
    answers.push_back(send(app, i % 2 ? "create_task" : "update_settings",
                           i % 2 ? json{{"payload", {{"title", std::to_string(i)}}}}
                                 : json{{"key", "k" + std::to_string(i)}, {"value", i}}));
  }
  for (auto& a : answers) {
    auto r = a.get();
    EXPECT_TRUE(r.ok) << r.error;
  }
  EXPECT_EQ(scalar(file(), "SELECT count(*) FROM tasks"), "30");
  EXPECT_EQ(scalar(file(), "SELECT count(*) FROM settings"), "30");
}

// ---- pool

TEST(Pool, LendsAtMostItsLimitAndTimesOutWaiting) {
  TempDir tmp;
  qm::db::PoolOptions options;
  // Two connections and a short wait, so the third request below fails after about 100 ms.
  options.max_connections = 2;
  options.acquire_timeout = std::chrono::milliseconds(100);
  auto pool = qm::db::Pool::open(tmp.path() / "p.sqlite", options);
  EXPECT_EQ(pool->open_connections(), 1u);  // opened at once
  {
    auto a = pool->acquire();
    auto b = pool->acquire();
    EXPECT_EQ(pool->open_connections(), 2u);
    try {
      auto c = pool->acquire();
      ADD_FAILURE() << "a third connection was lent";
    } catch (const qm::db::DbError& e) {
      EXPECT_STREQ(e.what(), "pool timed out while waiting for an open connection");
    }
  }
  // Returned connections are lent again, not opened anew.
  auto again = pool->acquire();
  EXPECT_EQ(pool->open_connections(), 2u);
}

TEST(Pool, WaiterGetsTheConnectionThatComesBack) {
  TempDir tmp;
  qm::db::PoolOptions options;
  options.max_connections = 1;
  auto pool = qm::db::Pool::open(tmp.path() / "p.sqlite", options);
  // Held through a pointer, so that the test can give the connection back at a moment it chooses.
  auto held = std::make_unique<qm::db::Connection>(pool->acquire());
  auto waiter = std::async(std::launch::async, [&] { return pool->acquire().execute("SELECT 1"); });
  // Still waiting after 50 ms: the only connection is out and the waiter has neither got one nor
  // failed.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  held.reset();
  // get() throws again whatever was thrown in the other thread, so a timeout there would fail the
  // test here.
  EXPECT_NO_THROW(waiter.get());
}

TEST(Pool, ConnectionReturnedInsideATransactionIsRolledBack) {
  TempDir tmp;
  auto pool = qm::db::Pool::open(tmp.path() / "p.sqlite");
  pool->acquire().execute_batch("CREATE TABLE t (v INTEGER)");
  {
    auto c = pool->acquire();
    // Begins a transaction in plain SQL and never ends it, so the rollback has to come from the
    // pool when the connection is returned.
    c.execute_batch("BEGIN; INSERT INTO t VALUES (1);");
  }
  {
    auto c = pool->acquire();
    // Left without a commit. It is declared after c and so ends first, while the connection is
    // still lent out.
    qm::db::Transaction tx(c);
    c.execute("INSERT INTO t VALUES (?1)", {std::int64_t{2}});
  }
  auto c = pool->acquire();
  auto count = c.prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count.step());
  // A row from either scope would make this 1 or 2, even if the same connection is lent again,
  // since a connection sees its own open changes.
  EXPECT_EQ(count.integer(0), 0);
}

TEST(Pool, IdleConnectionsAreClosed) {
  TempDir tmp;
  qm::db::PoolOptions options;
  options.idle_timeout = std::chrono::milliseconds(20);
  auto pool = qm::db::Pool::open(tmp.path() / "p.sqlite", options);
  {
    // Both are held together, which makes the pool open a second connection; one after the other
    // could share the first.
    auto a = pool->acquire();
    auto b = pool->acquire();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The loop only asks for the count and borrows nothing, so the pool has to close the idle
  // connections by itself, down to the last one.
  while (pool->open_connections() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(pool->open_connections(), 0u);
  EXPECT_NO_THROW(pool->acquire().execute("SELECT 1"));  // and opened again on demand
}

TEST(Pool, FileThatCannotBeOpenedFailsAtOnce) {
  TempDir tmp;
  // SQLite creates a missing file but not a missing folder. The pool opens its first connection at
  // once, so the error comes from open() and not from a later acquire().
  EXPECT_THROW(qm::db::Pool::open(tmp.path() / "missing" / "p.sqlite"), qm::db::DbError);
}

}  // namespace
