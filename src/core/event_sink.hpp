#pragma once
#include <string>

#include "core/json.hpp"

namespace qm {
// Where back-end events go: every window of the program, or the headless driver's output.
// emit_to_all may block while the sink's delivery queue is full, so a fast producer waits
// for the page instead of queuing without bound.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit_to_all(const std::string& event, const json& payload) = 0;
};
}  // namespace qm
