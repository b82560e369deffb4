#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qm::terminal {

struct Pane;

// The registry of terminal panes by pane id. The registry lock is always taken before a pane's.
class TerminalManager {
 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Pane>> panes_;
};

}  // namespace qm::terminal
