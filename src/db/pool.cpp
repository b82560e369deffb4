/*
 * Lends SQLite connections to one user at a time and wraps their statements and transactions.
 * acquire takes an idle connection or opens one within the limit, a Connection returns its slot
 * when destroyed, and a background thread closes idle slots that have expired. mutex_ guards the
 * idle list, the count of open connections and the stop flag; SQL runs and connections close
 * outside it, except in the destructor's final clean-up, where no lock is needed. A Statement
 * borrows the raw handle, so it must end before its Connection does.
 */
#include "db/pool.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

namespace qm::db {
namespace {

constexpr const char* kTimedOut = "pool timed out while waiting for an open connection";

// SQLite leaves the handle null when it could not even allocate it, so there is nothing to ask for
// a message.
std::string error_text(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

}  // namespace

// ---- Statement

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  // Only the first statement in sql is compiled, as no tail pointer is passed; texts with several
  // statements go through execute_batch.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
    const std::string text = error_text(db_);
    sqlite3_finalize(stmt_);
    throw DbError(text);
  }
  // Blank text or a lone comment compiles without error but yields no statement.
  if (!stmt_) throw DbError("empty statement");
}

// The source is left with a null statement, which sqlite3_finalize ignores, so the statement is
// finalized once.
Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// Reads the connection's most recent error, so it has to come before any other call on that
// connection.
void Statement::fail() const { throw DbError(error_text(db_)); }

void Statement::bind(int index, const Value& value) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::nullptr_t>(value)) {
    rc = sqlite3_bind_null(stmt_, index);
  } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
    rc = sqlite3_bind_int64(stmt_, index, *number);
  } else {
    const auto& text = std::get<std::string>(value);
    // SQLITE_TRANSIENT makes SQLite copy the text, so value may go away before the statement runs.
    rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  if (rc != SQLITE_OK) fail();
}

void Statement::bind_all(const std::vector<Value>& values) {
  // SQLite numbers parameters from 1: values[0] goes to ?1.
  for (std::size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i + 1), values[i]);
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail();
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::string Statement::text(int column) const {
  // The text is fetched before its length because the call may convert the column: an integer 42
  // becomes "42", and the byte count is then 2. NULL gives an empty string; opt_text tells the two
  // apart.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (!data) return {};
  return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::opt_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

// ---- Connection

Connection::Connection(std::shared_ptr<Pool> pool, Slot slot)
    : pool_(std::move(pool)), slot_(slot), db_(slot.db) {}

// Clearing db_ in the source keeps its destructor from returning the same slot a second time.
Connection::Connection(Connection&& other) noexcept
    : pool_(std::move(other.pool_)), slot_(other.slot_), db_(std::exchange(other.db_, nullptr)) {}

Connection::~Connection() {
  if (db_ && pool_) pool_->give_back(slot_);
}

// Runs the statements in order and stops at the first failure. Outside a transaction, those that
// already ran keep their effect.
void Connection::execute_batch(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : error_text(db_);
    sqlite3_free(message);
    throw DbError(text);
  }
}

int Connection::execute(std::string_view sql, const std::vector<Value>& params) {
  Statement statement = prepare(sql);
  statement.bind_all(params);
  // Rows are discarded; stepping to the end is what completes the statement.
  while (statement.step()) {
  }
  return sqlite3_changes(db_);
}

// ---- Transaction

Transaction::Transaction(Connection& connection) : connection_(connection) {
  // IMMEDIATE takes the write lock now. A plain BEGIN would take it at the first write, where a
  // transaction that has already read may fail instead of waiting.
  connection_.execute_batch("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  if (done_) return;
  try {
    connection_.execute_batch("ROLLBACK");
  } catch (const DbError&) {
    // A failed statement may already have ended the transaction; the pool checks again on return.
  }
}

void Transaction::commit() {
  connection_.execute_batch("COMMIT");
  // Set only after COMMIT succeeds; if it throws, the destructor still rolls back.
  done_ = true;
}

// ---- Pool

Pool::Pool(std::filesystem::path file, PoolOptions options) : file_(std::move(file)), options_(options) {}

std::shared_ptr<Pool> Pool::open(const std::filesystem::path& file, PoolOptions options) {
  std::shared_ptr<Pool> pool(new Pool(file, options));
  // Opening one connection up front makes an unusable file fail here rather than at the first
  // acquire.
  Slot first = pool->open_slot();
  {
    std::lock_guard lock(pool->mutex_);
    pool->idle_.push_back(first);
    pool->open_ = 1;
  }
  // The thread holds a raw pointer: a shared one would keep the pool alive for good. The
  // destructor joins the thread, so the pointer stays valid.
  pool->reaper_ = std::thread([raw = pool.get()] { raw->reap_loop(); });
  return pool;
}

Pool::~Pool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  reaper_wake_.notify_all();
  if (reaper_.joinable()) reaper_.join();
  // No lease can be outstanding, since each Connection holds a shared pointer to the pool, and the
  // reaper has ended. The idle list is therefore complete and needs no lock.
  for (const Slot& slot : idle_) sqlite3_close_v2(slot.db);
}

Pool::Slot Pool::open_slot() const {
  sqlite3* db = nullptr;
  // NOMUTEX drops SQLite's own lock per connection, which relies on a lease being used by one
  // thread at a time.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file_.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    const std::string text = error_text(db);
    // A failed open usually still returns a handle, which has to be closed.
    sqlite3_close_v2(db);
    throw DbError(text);
  }
  // Writers that meet wait for each other instead of failing with "database is locked".
  sqlite3_busy_timeout(db, static_cast<int>(options_.busy_timeout.count()));
  // What a write replaces or deletes is overwritten with zeros, not left in a free page or cell:
  // a secret moved out of a stored document must not stay in the file.
  if (sqlite3_exec(db, "PRAGMA secure_delete = ON", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string text = error_text(db);
    sqlite3_close_v2(db);
    throw DbError(text);
  }
  const auto now = Clock::now();
  return {db, now, now};
}

bool Pool::expired(const Slot& slot, Clock::time_point now) const {
  return now - slot.opened >= options_.max_lifetime || now - slot.idle_since >= options_.idle_timeout;
}

// Takes mutex_ itself, so callers must not hold it. The freed place may let a waiter open a new
// connection.
void Pool::close_slot(Slot slot) {
  sqlite3_close_v2(slot.db);
  {
    std::lock_guard lock(mutex_);
    --open_;
  }
  available_.notify_one();
}

Connection Pool::acquire() {
  // One deadline covers all rounds of the loop, so losing a freed connection to another thread
  // does not restart the wait.
  const auto deadline = Clock::now() + options_.acquire_timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!idle_.empty()) {
      // The most recently returned connection goes first, so surplus ones stay idle and can
      // expire. Once off the list it belongs to this thread, and the check can run unlocked.
      Slot slot = idle_.back();
      idle_.pop_back();
      lock.unlock();
      // The check before lending: not expired, outside any transaction, and answering.
      const bool healthy = !expired(slot, Clock::now()) && sqlite3_get_autocommit(slot.db) &&
                           sqlite3_exec(slot.db, "SELECT 1", nullptr, nullptr, nullptr) == SQLITE_OK;
      if (healthy) return Connection(shared_from_this(), slot);
      close_slot(slot);
      lock.lock();
    }
    if (open_ < options_.max_connections) {
      // The place is counted before the slow open, so other threads cannot pass the limit
      // meanwhile. A failed open gives it back and wakes a waiter.
      ++open_;
      lock.unlock();
      try {
        return Connection(shared_from_this(), open_slot());
      } catch (...) {
        lock.lock();
        --open_;
        lock.unlock();
        available_.notify_one();
        throw;
      }
    }
    const bool ready = available_.wait_until(
        lock, deadline, [this] { return !idle_.empty() || open_ < options_.max_connections; });
    if (!ready) throw DbError(kTimedOut);
  }
}

void Pool::give_back(Slot slot) {
  if (!sqlite3_get_autocommit(slot.db)) {
    // A lease that ended inside a transaction must not hand that transaction on.
    sqlite3_exec(slot.db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  const auto now = Clock::now();
  // A connection still in a transaction after the rollback, or past its lifetime, is closed
  // instead of being lent again.
  if (!sqlite3_get_autocommit(slot.db) || now - slot.opened >= options_.max_lifetime) {
    close_slot(slot);
    return;
  }
  slot.idle_since = now;
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(slot);
  }
  available_.notify_one();
  // The reaper may be sleeping without a deadline because the list was empty, and now has an
  // expiry to watch.
  reaper_wake_.notify_one();
}

std::size_t Pool::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void Pool::reap_loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto now = Clock::now();
    std::vector<Slot> doomed;
    // Expired slots move to the front and are taken off the list under the lock, so acquire cannot
    // lend one that is about to close.
    auto keep = std::stable_partition(idle_.begin(), idle_.end(), [&](const Slot& s) { return expired(s, now); });
    doomed.assign(idle_.begin(), keep);
    idle_.erase(idle_.begin(), keep);
    if (!doomed.empty()) {
      open_ -= doomed.size();
      lock.unlock();
      for (const Slot& slot : doomed) sqlite3_close_v2(slot.db);
      available_.notify_all();
      lock.lock();
      // The list and stopping_ may have changed while unlocked, so the round starts again.
      continue;
    }
    if (idle_.empty()) {
      reaper_wake_.wait(lock);
      continue;
    }
    auto next = Clock::time_point::max();
    for (const Slot& s : idle_) {
      // The earliest limit decides: with a lifetime of 30 minutes and an idle limit of 10, a slot
      // opened at 0 and idle since 25 is due at 30, not 35. Waking early does no harm, as each
      // round recomputes this.
      next = std::min({next, s.opened + options_.max_lifetime, s.idle_since + options_.idle_timeout});
    }
    reaper_wake_.wait_until(lock, next);
  }
}

}  // namespace qm::db
