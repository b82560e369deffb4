#pragma once
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/command_error.hpp"

namespace qm::db {

class Pool;

inline constexpr const char* kStillInitializing = "Database is still initializing";

// The shared handle of the local store: one lock over an optional connection pool, empty until
// the database task has opened the store. The lock is held only to copy the handle in or out,
// never across SQL. A task that fails while holding it leaves it poisoned.
class Db {
 public:
  // The pool handle, or nullptr while the store is not open. Throws CommandError(kPoisonedLock).
  std::shared_ptr<Pool> current() const {
    return locked([this] { return pool_; });
  }
  // Puts the pool in, dropping any pool held before. Throws CommandError(kPoisonedLock).
  void publish(std::shared_ptr<Pool> pool) {
    locked([&] { pool_ = std::move(pool); });
  }
  // The store will not open in this run: every operation answers `why` instead of waiting.
  void refuse(std::string why) {
    locked([&] { refused_ = std::move(why); });
  }
  std::string refused() const {
    return locked([this] { return refused_; });
  }

 private:
  template <class Work>
  auto locked(Work&& work) const -> decltype(work()) {
    std::lock_guard lock(mutex_);
    if (poisoned_) throw CommandError(kPoisonedLock);
    struct PoisonOnUnwind {
      bool& poisoned;
      int exceptions = std::uncaught_exceptions();
      ~PoisonOnUnwind() {
        if (std::uncaught_exceptions() > exceptions) poisoned = true;
      }
    } guard{poisoned_};
    return work();
  }

  mutable std::mutex mutex_;
  mutable bool poisoned_ = false;
  std::shared_ptr<Pool> pool_;
  std::string refused_;
};

// Where every store operation starts: a clone of the pool handle, or CommandError with
// "Database is still initializing" (or the poisoned-lock text).
inline std::shared_ptr<Pool> db_pool(const Db& db) {
  auto pool = db.current();
  if (!pool) {
    std::string refused = db.refused();
    throw CommandError(refused.empty() ? std::string(kStillInitializing) : std::move(refused));
  }
  return pool;
}

}  // namespace qm::db
