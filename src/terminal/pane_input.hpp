#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/pty.hpp"

namespace qm::terminal {

// The input side of a pane's terminal. Bytes go out in the order given; what the terminal cannot
// take at once waits in a queue that a thread of the pane's own drains, so a program that stops
// reading its input never blocks the caller (a command task, the main thread, another pane).
class PaneInput {
 public:
  // Input that may wait for a program that does not read it; a write past it is refused whole.
  static constexpr std::size_t kMaxQueuedBytes = 16u << 20;

  explicit PaneInput(std::shared_ptr<platform::PseudoTerminal> pty) : pty_(std::move(pty)) {}
  ~PaneInput();
  PaneInput(const PaneInput&) = delete;
  PaneInput& operator=(const PaneInput&) = delete;

  // Throws PtyError when the terminal refuses input (also for a failure met while the queue was
  // being drained: every later write answers it), and when the write would leave more than
  // kMaxQueuedBytes waiting (nothing of it is written then).
  void write(std::string_view bytes);

 private:
  void drain();

  std::shared_ptr<platform::PseudoTerminal> pty_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> pending_;
  bool draining_ = false;  // the thread holds a chunk it is writing
  std::size_t queued_ = 0;  // bytes waiting, the chunk being written included
  std::atomic<bool> stop_{false};
  std::optional<std::string> failure_;
  std::thread thread_;
};

}  // namespace qm::terminal
