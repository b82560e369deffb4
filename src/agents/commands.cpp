#include "agents/commands.hpp"

#include "core/command_error.hpp"

namespace qm::agents {

void register_agent_commands(Dispatcher& dispatcher) {
  // The page builds the prompt itself and starts agents through run_command.
  dispatcher.add("launch_agent_for_task", [](const CommandArgs&) -> json { throw CommandError(kLaunchAgentForTaskText); });
}

}  // namespace qm::agents
