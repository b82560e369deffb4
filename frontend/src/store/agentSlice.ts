// The open workspace's agents.
import type { AgentActions, WorkspaceSlice } from "./workspaceActions";
import { patch_everywhere } from "./workspaceHistory";

export const create_agent_slice: WorkspaceSlice<AgentActions> = (set, get) => ({
  setAgents: (agents) => set({ agents }),
  updateAgent: (agentId, patch) => set(patch_everywhere(get(), "agents", agentId, patch)),
});
