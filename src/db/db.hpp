#pragma once
#include <memory>
#include <mutex>

namespace qm::db {

class Pool;

// The shared handle of the local store: one lock over an optional connection pool,
// empty until the database task has opened the store.
class Db {
 public:
  std::shared_ptr<Pool> pool() const {
    std::lock_guard lock(mutex_);
    return pool_;
  }
  void set_pool(std::shared_ptr<Pool> pool) {
    std::lock_guard lock(mutex_);
    pool_ = std::move(pool);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace qm::db
