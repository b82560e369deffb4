#pragma once
#include "core/dispatcher.hpp"

namespace qm::agents {

inline constexpr const char* kLaunchAgentForTaskText = "Frontend has the live prompt context; falling back to run_command";

// The back-end's agent commands: launch_agent_for_task.
void register_agent_commands(Dispatcher& dispatcher);

}  // namespace qm::agents
