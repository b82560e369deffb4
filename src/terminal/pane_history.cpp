#include "terminal/pane_history.hpp"

#include "terminal/output_flow.hpp"

namespace qm::terminal {
namespace {

bool starts_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

std::size_t units_of(char lead) { return static_cast<unsigned char>(lead) >= 0xF0 ? 2 : 1; }

}  // namespace

std::uint64_t PaneHistory::append(std::string_view text) {
  const std::size_t units = utf16_length(text);
  std::lock_guard lock(mutex_);
  text_.append(text);
  units_ += units;
  end_ += units;
  // Cut back only once twice the budget is held, so a flood copies the kept text now and then,
  // not at every chunk.
  if (units_ > 2 * budget_) {
    const std::string_view kept = within_budget();
    units_ = utf16_length(kept);
    text_.erase(0, text_.size() - kept.size());
  }
  return end_;
}

PaneHistory::Kept PaneHistory::kept() const {
  std::lock_guard lock(mutex_);
  return {std::string(within_budget()), end_};
}

std::string_view PaneHistory::within_budget() const {
  std::size_t excess = units_ > budget_ ? units_ - budget_ : 0;
  std::size_t at = 0;
  while (at < text_.size() && (excess > 0 || !starts_character(text_[at]))) {
    if (starts_character(text_[at])) excess -= units_of(text_[at]) < excess ? units_of(text_[at]) : excess;
    ++at;
  }
  return std::string_view(text_).substr(at);
}

}  // namespace qm::terminal
