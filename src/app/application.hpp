#pragma once
#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "core/task_runtime.hpp"
#include "db/db.hpp"
#include "terminal/terminal_manager.hpp"

namespace qm {

// The back-end without its windows: shared states, task runtime and the command routes.
// The GTK shell and the headless driver both run one of these.
class Application {
 public:
  explicit Application(AppHandle& handle);
  ~Application();

  AppHandle& handle() { return handle_; }
  TaskRuntime& runtime() { return runtime_; }
  Dispatcher& dispatcher() { return dispatcher_; }
  terminal::TerminalManager& terminals() { return terminals_; }
  db::Db& db() { return db_; }

  // The setup hook: voice-key thread, cloud-sync loop, then the database task. Returns at once.
  void setup();

 private:
  void spawn_db_init();

  AppHandle& handle_;
  // Registered in this order: panes first, then the store.
  terminal::TerminalManager terminals_;
  db::Db db_;
  TaskRuntime runtime_;
  Dispatcher dispatcher_;
};

// Wires every landed subsystem's handlers into the dispatcher.
void register_commands(Application& app);

}  // namespace qm
