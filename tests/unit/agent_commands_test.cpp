/*
 * Sends launch_agent_for_task with all four arguments through a dispatcher holding the agent
 * commands and expects the fixed refusal text, then lets the runtime go idle before the locals are
 * destroyed.
 */
#include <gtest/gtest.h>

#include "agents/commands.hpp"
#include "core/dispatcher.hpp"
#include "support/test_app.hpp"

namespace {

TEST(AgentCommands, LaunchAgentForTaskAlwaysDefersToThePage) {
  qm::TaskRuntime runtime;
  qm::Dispatcher dispatcher{runtime};
  qm::agents::register_agent_commands(dispatcher);
  auto r = qm_test::call(dispatcher, "launch_agent_for_task",
                         {{"agentId", "a"}, {"missionId", "m"}, {"taskId", "t"}, {"paneId", "p"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Frontend has the live prompt context; falling back to run_command");
  runtime.wait_idle();
}

}  // namespace
