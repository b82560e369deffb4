#pragma once
#include <functional>
#include <string>
#include <vector>

#include "cloud_sync/sync_pass.hpp"
#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "core/stop_signal.hpp"
#include "core/task_runtime.hpp"
#include "db/db.hpp"
#include "terminal/terminal_manager.hpp"

namespace qm {

// The back-end without its windows: shared states, task runtime and the command routes.
// The GTK shell and the headless driver both run one of these.
class Application {
 public:
  explicit Application(AppHandle& handle);
  // Stops the background loops at once, then waits for every task still running.
  ~Application();

  // The program's end, requested first by end() and by the destructor: commands still running
  // stop what they wait for (an open waiting for another install of the MCP server's packages).
  StopSignal& stop_signal() { return stop_; }

  // The program's end, for either host once it takes no more commands: the stop, then every
  // pane's program, then every install of the MCP server's packages. The destructor, when it
  // runs, still waits for the commands in flight and ends what they started.
  void end();

  AppHandle& handle() { return handle_; }
  TaskRuntime& runtime() { return runtime_; }
  Dispatcher& dispatcher() { return dispatcher_; }
  terminal::TerminalManager& terminals() { return terminals_; }
  db::Db& db() { return db_; }
  cloud_sync::CloudSync& cloud_sync() { return cloud_sync_; }

  // The setup hook: voice-key thread, cloud-sync loop, then the database task. Returns at once.
  void setup();

  // The setup hook's three starts, in the order the hook runs them.
  struct SetupStep {
    std::string name;
    std::function<void()> start;
  };
  std::vector<SetupStep> setup_steps();

 private:
  void spawn_db_init();

  AppHandle& handle_;
  StopSignal stop_;
  // Registered in this order: panes first, then the store.
  terminal::TerminalManager terminals_;
  db::Db db_;
  cloud_sync::CloudSync cloud_sync_;
  TaskRuntime runtime_;
  Dispatcher dispatcher_;
};

// Wires every landed subsystem's handlers into the dispatcher.
void register_commands(Application& app);

}  // namespace qm
