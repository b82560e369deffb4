#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qm::db {

// A failure of SQLite or of the pool; what() is the driver's own text.
class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value bound to a numbered parameter (?1, ?2, ...).
using Value = std::variant<std::nullptr_t, std::int64_t, std::string>;

// One prepared statement. Columns are numbered from 0, parameters from 1.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  void bind(int index, const Value& value);
  void bind_all(const std::vector<Value>& values);  // ?1 = values[0], ...
  bool step();                                      // true while a row is ready
  int column_count() const;
  bool is_null(int column) const;
  std::string text(int column) const;  // NULL reads as ""
  std::optional<std::string> opt_text(int column) const;
  std::int64_t integer(int column) const;

 private:
  [[noreturn]] void fail() const;
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Pool;

// A connection lent by the pool; it goes back when the lease ends. Use from one thread at a time.
class Connection {
 public:
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;
  ~Connection();

  // Runs every statement of the text in order.
  void execute_batch(const std::string& sql);
  // Runs one statement with numbered parameters; answers the number of rows it changed.
  int execute(std::string_view sql, const std::vector<Value>& params = {});
  Statement prepare(std::string_view sql) { return Statement(db_, sql); }

 private:
  friend class Pool;
  struct Slot {
    sqlite3* db;
    std::chrono::steady_clock::time_point opened;
    std::chrono::steady_clock::time_point idle_since;
  };
  Connection(std::shared_ptr<Pool> pool, Slot slot);

  std::shared_ptr<Pool> pool_;
  Slot slot_;
  sqlite3* db_;
};

// BEGIN IMMEDIATE at construction (so the write lock is taken up front, with the busy timeout);
// rolled back at the end unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();

 private:
  Connection& connection_;
  bool done_ = false;
};

struct PoolOptions {
  std::size_t max_connections = 5;
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
  std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
  std::chrono::milliseconds busy_timeout = std::chrono::seconds(5);
};

// Connections to one database file, opened read-write and created when missing. None is kept
// open for its own sake: idle ones close after idle_timeout, every one retires after max_lifetime.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Opens the first connection at once, so a file that cannot be opened fails here.
  static std::shared_ptr<Pool> open(const std::filesystem::path& file, PoolOptions options = {});
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Waits up to acquire_timeout for a free connection; a lent connection is checked first.
  Connection acquire();
  // Connections open right now, lent or idle.
  std::size_t open_connections() const;

 private:
  using Clock = std::chrono::steady_clock;
  using Slot = Connection::Slot;
  friend class Connection;

  Pool(std::filesystem::path file, PoolOptions options);
  Slot open_slot() const;
  bool expired(const Slot& slot, Clock::time_point now) const;
  void give_back(Slot slot);
  void close_slot(Slot slot);  // called without the lock held
  void reap_loop();

  const std::filesystem::path file_;
  const PoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable available_;
  std::condition_variable reaper_wake_;
  std::deque<Slot> idle_;  // most recently returned at the back
  std::size_t open_ = 0;
  bool stopping_ = false;
  std::thread reaper_;
};

}  // namespace qm::db
