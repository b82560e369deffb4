/*
 * Writes straight to the terminal while nothing waits, and leaves the remainder to a thread
 * started with the first leftover. Both sides share the queue, its byte count and the failure
 * under one mutex, which drain() lets go while it writes.
 */
#include "terminal/pane_input.hpp"

#include <chrono>

namespace qm::terminal {

PaneInput::~PaneInput() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // Bytes still queued are dropped; the thread uses this object's members, so it must end before
  // they do.
  if (thread_.joinable()) thread_.join();
}

void PaneInput::write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (failure_) throw platform::PtyError(*failure_);
  if (queued_ + bytes.size() > kMaxQueuedBytes) {
    throw platform::PtyError("Too much input is waiting for the pane's program (more than 16 MiB); the write was refused");
  }
  // An empty queue is not enough: the thread may still hold a chunk, and these bytes would
  // overtake its rest.
  if (pending_.empty() && !draining_) {
    const std::size_t done = pty_->write_some(bytes.data(), bytes.size());
    if (done == bytes.size()) return;
    bytes.remove_prefix(done);
  }
  pending_.emplace_back(bytes);
  queued_ += bytes.size();
  if (!thread_.joinable()) thread_ = std::thread([this] { drain(); });
  wake_.notify_one();
}

void PaneInput::drain() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !pending_.empty(); });
    if (stop_) return;
    std::string chunk = std::move(pending_.front());
    pending_.pop_front();
    draining_ = true;
    lock.unlock();

    std::optional<std::string> failure;
    std::size_t done = 0;
    while (done < chunk.size() && !stop_) {
      try {
        done += pty_->write_some(chunk.data() + done, chunk.size() - done);
        // A short wait, so that stop_ is seen soon even when the program never reads.
        if (done < chunk.size()) pty_->wait_writable(std::chrono::milliseconds(50));
      } catch (const std::exception& e) {
        failure = e.what();
        break;
      }
    }

    lock.lock();
    draining_ = false;
    queued_ -= chunk.size();
    if (failure) {
      failure_ = std::move(failure);
      // What waited behind the failed chunk would follow a gap, so it goes too.
      pending_.clear();
      queued_ = 0;
    }
  }
}

}  // namespace qm::terminal
