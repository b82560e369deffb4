#pragma once
// The window shell the program runs in: creates the configured windows and runs the event loop.
// The GTK host in src/shell/ implements it; start-up drives it without knowing the toolkit.
#include <functional>

#include "app/built_in_config.hpp"
#include "core/dispatcher.hpp"

namespace qm {

class Shell {
 public:
  virtual ~Shell() = default;

  // Creates one configured window loading its embedded page; throws std::runtime_error with the
  // shell's error text when the window cannot be made.
  virtual void create_window(const WindowConfig& window) = 0;

  // Runs the event loop on the calling (main) thread with the start-up record; on_ready runs once
  // inside the loop when it is ready. Returns when the loop has ended; throws std::runtime_error
  // when the loop cannot start.
  virtual void run(const StartupRecord& record, Dispatcher& dispatcher, const std::function<void()>& on_ready) = 0;

  // Ends the event loop (from the main thread).
  virtual void quit() = 0;
};

}  // namespace qm
