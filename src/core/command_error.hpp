#pragma once
#include <stdexcept>
#include <string>

namespace qm {
// A handler's own failure: its text reaches the page unchanged.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& text) : std::runtime_error(text) {}
};

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";
}  // namespace qm
