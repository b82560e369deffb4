/*
 * Puts one mutex around a pane's flow window, so that one thread can sleep until the window opens
 * while others change its count, and measures text in the units it counts. Output sent can pause
 * the window; an acknowledgement, a clear or a release can end the wait.
 */
#include "terminal/output_flow.hpp"

namespace qm::terminal {

void PaneFlow::sent(std::size_t units) {
  std::lock_guard lock(mutex_);
  window_.sent(units);
}

void PaneFlow::acknowledged(std::size_t units) {
  {
    std::lock_guard lock(mutex_);
    window_.acknowledged(units);
    // Between the two marks the window stays paused, so a waiter woken here would only sleep
    // again.
    if (window_.paused()) return;
  }
  open_.notify_all();
}

void PaneFlow::clear() {
  {
    std::lock_guard lock(mutex_);
    window_.clear();
  }
  open_.notify_all();
}

void PaneFlow::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  open_.notify_all();
}

void PaneFlow::wait_until_open() {
  std::unique_lock lock(mutex_);
  open_.wait(lock, [&] { return released_ || !window_.paused(); });
}

bool PaneFlow::paused() const {
  std::lock_guard lock(mutex_);
  return !released_ && window_.paused();
}

std::size_t PaneFlow::unacknowledged() const {
  std::lock_guard lock(mutex_);
  return window_.unacknowledged();
}

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    // Every lead byte starts a unit; a four-byte character is a surrogate pair.
    if ((b & 0xC0) != 0x80) ++units;
    if (b >= 0xF0) ++units;
  }
  return units;
}

std::size_t output_units(std::string_view utf8) {
  std::size_t line_feeds = 0;
  for (const char c : utf8) line_feeds += c == '\n';
  // "ab\n" costs 3 code units plus 64 for its line feed, 67 in all.
  return utf16_length(utf8) + line_feeds * kLineFeedUnits;
}

}  // namespace qm::terminal
