#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace qm {

// A one-way stop for a background activity: waits wake as soon as it is requested, and work
// that cannot wait on the condition (a transfer in flight) registers a wake-up of its own.
class StopSignal {
 public:
  void request() {
    {
      // The wakes run under the lock, so no subscription can end (and free what its wake
      // touches) while its wake runs.
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
      for (auto& [id, wake] : wakes_) wake();
    }
    changed_.notify_all();
  }

  bool requested() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  // Waits until the time or the stop, whichever comes first; true when stopped.
  template <class Clock, class Duration>
  bool wait_until(std::chrono::time_point<Clock, Duration> when) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, when, [this] { return stopped_; });
  }

  // Runs `wake` at the stop (at once when already stopped) while the subscription lives.
  class Subscription {
   public:
    Subscription(StopSignal& signal, std::function<void()> wake) : signal_(signal) {
      bool already = false;
      {
        std::lock_guard lock(signal_.mutex_);
        id_ = ++signal_.next_id_;
        already = signal_.stopped_;
        signal_.wakes_.emplace(id_, wake);
      }
      if (already) wake();
    }
    ~Subscription() {
      std::lock_guard lock(signal_.mutex_);
      signal_.wakes_.erase(id_);
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

   private:
    StopSignal& signal_;
    std::uint64_t id_ = 0;
  };

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::function<void()>> wakes_;
};

}  // namespace qm
