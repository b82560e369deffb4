#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace qm::terminal {

// As much of a pane's recent output as the page keeps of it, in UTF-16 code units.
inline constexpr std::size_t kKeptOutputUnits = 524288;

// The newest decoded output of one pane process, for a page that loads while the process runs,
// and the position of its end in everything the process printed (in UTF-16 code units, as the
// page measures text). The position goes with each output event, so a new page splices what it
// is sent after what it was given: nothing lost, nothing twice.
class PaneHistory {
 public:
  explicit PaneHistory(std::size_t budget = kKeptOutputUnits) : budget_(budget) {}

  // Keeps valid UTF-8 text; answers the position of its end.
  std::uint64_t append(std::string_view text);

  struct Kept {
    std::string text;  // the newest output, at most the budget
    std::uint64_t end = 0;
  };
  Kept kept() const;

 private:
  // The text after the oldest units beyond the budget, cut before a character.
  std::string_view within_budget() const;

  mutable std::mutex mutex_;
  const std::size_t budget_;
  std::string text_;
  std::size_t units_ = 0;  // of text_
  std::uint64_t end_ = 0;
};

}  // namespace qm::terminal
