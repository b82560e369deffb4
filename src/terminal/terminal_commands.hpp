#pragma once

namespace qm {
class AppHandle;
class Dispatcher;
}  // namespace qm

namespace qm::terminal {

class TerminalManager;

// The terminal commands: spawn_shell, run_command, write_to_process, resize_terminal,
// kill_process, ack_terminal_output, get_cwd, get_cwds, detect_shells.
void register_terminal_commands(Dispatcher& dispatcher, TerminalManager& manager, AppHandle& app);

}  // namespace qm::terminal
