#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace qm::terminal {

// What a pane's reader hands its forwarder.
struct PtyOutput {
  enum class Kind { Data, Eof, Error };
  Kind kind;
  std::string bytes;  // Data: the bytes of one read; Error: the error's text
};

// The reader-to-forwarder channel: first in, first out, one sender, one receiver. It is bounded,
// so when the forwarder waits on the page the reader waits too, and the program blocks on its
// own output instead of the back-end queuing it without limit.
class OutputChannel {
 public:
  enum class Outcome { Message, Timeout, Disconnected };

  explicit OutputChannel(std::size_t capacity) : capacity_(capacity) {}

  // Waits for room; false when the receiver has gone.
  bool send(PtyOutput message) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return receiver_gone_ || queue_.size() < capacity_; });
    if (receiver_gone_) return false;
    queue_.push_back(std::move(message));
    ready_.notify_one();
    return true;
  }

  // Disconnected once the sender has gone and everything sent was received.
  Outcome receive_for(std::chrono::milliseconds timeout, PtyOutput& out) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [&] { return sender_gone_ || !queue_.empty(); })) return Outcome::Timeout;
    if (queue_.empty()) return Outcome::Disconnected;
    out = std::move(queue_.front());
    queue_.pop_front();
    room_.notify_one();
    return Outcome::Message;
  }

  void close_sender() {
    std::lock_guard lock(mutex_);
    sender_gone_ = true;
    ready_.notify_all();
  }

  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    queue_.clear();
    room_.notify_all();
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<PtyOutput> queue_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

}  // namespace qm::terminal
