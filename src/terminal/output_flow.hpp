#pragma once
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string_view>

namespace qm::terminal {

// What a pane may have sent to the page and not yet had acknowledged: reading stops above the
// high mark and goes on once the page has caught up below the low mark. Counted in output units
// (see output_units), which follow the emulator's work rather than the bytes. The window is
// large enough that the page always has the next output at hand while an acknowledgement is on
// its way, and small enough that an interrupt during a flood leaves well under a tenth of a
// second to draw; the low mark is close to the high one, so reading goes on in a steady stream.
inline constexpr std::size_t kUnacknowledgedHigh = 1024 * 1024;
inline constexpr std::size_t kUnacknowledgedLow = 768 * 1024;

// A line feed scrolls the emulator, which costs it about as much as parsing this many
// characters: a flood of short lines fills the window as early as it would keep the page busy.
inline constexpr std::size_t kLineFeedUnits = 64;

// The bookkeeping alone, without threads: fed with what was sent and what was acknowledged.
class FlowWindow {
 public:
  FlowWindow(std::size_t high, std::size_t low) : high_(high), low_(low) {}

  void sent(std::size_t units) {
    unacknowledged_ += units;
    if (unacknowledged_ > high_) paused_ = true;
  }
  // More than was sent (a second page, a late acknowledgement) counts as everything.
  void acknowledged(std::size_t units) {
    unacknowledged_ -= units < unacknowledged_ ? units : unacknowledged_;
    if (paused_ && unacknowledged_ < low_) paused_ = false;
  }
  // A new page took none of the earlier output and acknowledges none of it.
  void clear() {
    unacknowledged_ = 0;
    paused_ = false;
  }
  bool paused() const { return paused_; }
  std::size_t unacknowledged() const { return unacknowledged_; }

 private:
  std::size_t high_;
  std::size_t low_;
  std::size_t unacknowledged_ = 0;
  bool paused_ = false;
};

// One pane process's window, shared by its reader (which waits on it), its forwarder (which
// counts what it sent) and the acknowledgements of the page. Once released it never waits
// again: a pane that is killed or replaced drains its last output, and a driver whose reader
// paces itself (the headless one, by its blocking output) never holds one.
class PaneFlow {
 public:
  explicit PaneFlow(bool paced, std::size_t high = kUnacknowledgedHigh, std::size_t low = kUnacknowledgedLow)
      : window_(high, low), released_(!paced) {}

  void sent(std::size_t units);
  void acknowledged(std::size_t units);
  void clear();
  void release();
  // Waits while the window is paused; answers at once when it is open or released.
  void wait_until_open();

  bool paused() const;
  std::size_t unacknowledged() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable open_;
  FlowWindow window_;
  bool released_;
};

// The length of valid UTF-8 text in UTF-16 code units.
std::size_t utf16_length(std::string_view utf8);

// What output costs the flow window: its UTF-16 code units (the length of the text as the page
// sees it) and kLineFeedUnits more for each line feed. The page counts the same way.
std::size_t output_units(std::string_view utf8);

}  // namespace qm::terminal
