#pragma once
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace qm::shell {

// Bounds the bytes of events queued for the pages but not yet taken by them. A producer that
// would exceed the bound waits until the pages catch up; one event larger than the bound still
// passes once nothing else is in flight.
class DeliveryGate {
 public:
  explicit DeliveryGate(std::size_t limit) : limit_(limit) {}

  void acquire(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return in_flight_ == 0 || in_flight_ + bytes <= limit_; });
    in_flight_ += bytes;
  }

  // For the loop's own thread, which must never wait for itself.
  void acquire_without_waiting(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    in_flight_ += bytes;
  }

  void release(std::size_t bytes) {
    {
      std::lock_guard lock(mutex_);
      in_flight_ = bytes > in_flight_ ? 0 : in_flight_ - bytes;
    }
    room_.notify_all();
  }

  std::size_t in_flight() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::size_t limit_;
  std::size_t in_flight_ = 0;
};

}  // namespace qm::shell
