#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qm {

// One mutex per key (a canonical project root, say), made on first use and kept. A held lock
// keeps its mutex alive through a shared handle, so the table never needs pruning while in use.
class KeyedLocks {
 public:
  class Held {
   public:
    explicit Held(std::shared_ptr<std::mutex> mutex) : mutex_(std::move(mutex)), lock_(*mutex_) {}

   private:
    std::shared_ptr<std::mutex> mutex_;
    std::unique_lock<std::mutex> lock_;
  };

  // Waits for the key's mutex and answers it held until the result is destroyed.
  Held lock(const std::string& key) {
    std::shared_ptr<std::mutex> mutex;
    {
      std::lock_guard table(table_mutex_);
      auto& slot = mutexes_[key];
      if (!slot) slot = std::make_shared<std::mutex>();
      mutex = slot;
    }
    return Held(std::move(mutex));
  }

 private:
  std::mutex table_mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> mutexes_;
};

}  // namespace qm
