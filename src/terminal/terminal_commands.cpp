/*
 * Connects the page's terminal commands to the pane registry: handlers read their named arguments,
 * call the manager and answer with its JSON, or null when there is nothing to tell. They hold
 * references, so the manager and the app must outlive the registered handlers.
 */
#include "terminal/terminal_commands.hpp"

#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "terminal/shells.hpp"
#include "terminal/terminal_manager.hpp"

namespace qm::terminal {
namespace {

// The pane's opening size unless the page gives a non-zero one.
platform::PtySize size_of(const CommandArgs& args) {
  platform::PtySize size;
  // Each dimension falls back by itself: rows 0 with cols 120 keeps the default rows and takes 120
  // columns.
  if (auto rows = args.opt_u16("rows"); rows && *rows != 0) size.rows = *rows;
  if (auto cols = args.opt_u16("cols"); cols && *cols != 0) size.cols = *cols;
  return size;
}

}  // namespace

void register_terminal_commands(Dispatcher& dispatcher, TerminalManager& manager, AppHandle& app) {
  dispatcher.add("get_cwd", [&manager](const CommandArgs& args) -> json {
    auto cwd = manager.cwd(args.text("paneId"));
    return cwd ? json(*cwd) : json();
  });
  dispatcher.add("get_cwds", [&manager](const CommandArgs&) -> json { return manager.cwds(); });
  dispatcher.add("list_live_panes", [&manager](const CommandArgs&) -> json { return manager.live_panes(); });
  dispatcher.add("detect_shells", [](const CommandArgs&) -> json { return detect_shells(); });

  dispatcher.add("spawn_shell", [&manager, &app](const CommandArgs& args) -> json {
    const std::string program = args.opt_text("shell").value_or(login_shell());
    // The app is the event sink here, and the pane's output thread keeps its address until that
    // output ends.
    manager.spawn(app, args.text("paneId"), args.text("cwd"), program, {}, {}, size_of(args));
    return nullptr;
  });
  dispatcher.add("run_command", [&manager, &app](const CommandArgs& args) -> json {
    // Without variables the line is typed into the pane's running process; with them that process
    // is ended and a new shell started, since they are applied only at a start.
    manager.run_command(app, args.text("paneId"), args.text("command"), args.text("cwd"), size_of(args),
                        args.opt_text_map("env").value_or(EnvVars{}));
    return nullptr;
  });
  dispatcher.add("write_to_process", [&manager](const CommandArgs& args) -> json {
    // Sent exactly as given: unlike run_command, no line end is added.
    manager.write(args.text("paneId"), args.text("input"));
    return nullptr;
  });
  dispatcher.add("resize_terminal", [&manager](const CommandArgs& args) -> json {
    manager.resize(args.text("paneId"), {args.u16("rows"), args.u16("cols")});
    return nullptr;
  });
  dispatcher.add("kill_process", [&manager](const CommandArgs& args) -> json {
    manager.kill(args.text("paneId"));
    return nullptr;
  });
  dispatcher.add("ack_terminal_output", [&manager](const CommandArgs& args) -> json {
    // The process number keeps a late acknowledgement for process 7 from being counted for process
    // 8 in the same pane.
    manager.acknowledge_output(args.text("paneId"), args.u64("processId"), args.u64("chars"));
    return nullptr;
  });
}

}  // namespace qm::terminal
