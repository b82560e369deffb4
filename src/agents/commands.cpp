#include "agents/commands.hpp"

#include "agents/review_report.hpp"
#include "core/command_error.hpp"

namespace qm::agents {

void register_agent_commands(Dispatcher& dispatcher) {
  dispatcher.add(
      "export_review_report",
      [](const CommandArgs& args) -> json {
        return export_review_report(args.text("projectPath"), args.text("title"), args.text("content"));
      },
      review_report_write_key);
  // The page builds the prompt itself and starts agents through run_command.
  dispatcher.add("launch_agent_for_task", [](const CommandArgs&) -> json { throw CommandError(kLaunchAgentForTaskText); });
}

}  // namespace qm::agents
