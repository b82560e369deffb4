// The front-end's one store of the workspace's working state, composed of one slice of actions per
// subject. Every action replaces the fields it changes with new values (never changing a list or
// record in place), so listeners can tell a change by comparing references. The panes' kept
// output is held by a store of its own (terminalOutput.ts).
import { create } from "zustand";

import { create_agent_slice } from "./agentSlice";
import { default_settings, DEFAULT_LAYOUT_COUNT, DEFAULT_PREVIEW_DRAFT_URL } from "./defaults";
import { create_git_slice } from "./gitSlice";
import { create_pane_slice } from "./paneSlice";
import { create_settings_slice } from "./settingsSlice";
import { create_task_slice } from "./taskSlice";
import { create_terminal_output_store, useTerminalOutputStore, type TerminalOutputStore } from "./terminalOutput";
import type { WorkspaceFields } from "./types";
import type { WorkspaceState } from "./workspaceActions";
import { create_workspace_session_slice } from "./workspaceSessionSlice";

export type { WorkspaceState } from "./workspaceActions";
export { merge_live_workspace } from "./workspaceHistory";

export function initial_workspace_fields(): WorkspaceFields {
  return {
    view: "welcome",
    project: null,
    projectSummary: null,
    workspaceHistory: [],
    layoutCount: DEFAULT_LAYOUT_COUNT,
    panes: [],
    activePaneId: undefined,
    maximizedPaneId: undefined,
    collapsedPaneIds: [],
    terminalLayout: "auto",
    rightDockTab: "commander",
    promptHistory: [],
    previewUrl: "",
    previewDraftUrl: DEFAULT_PREVIEW_DRAFT_URL,
    activeMissionId: undefined,
    missions: [],
    tasks: [],
    agents: [],
    git: null,
    gitProjectId: null,
    settings: default_settings(),
  };
}

// `output` keeps the panes' output: a store of its own for each workspace store unless given.
export function create_workspace_store(output: TerminalOutputStore = create_terminal_output_store()) {
  return create<WorkspaceState>()((...slice) => ({
    ...initial_workspace_fields(),
    ...create_workspace_session_slice(...slice),
    ...create_pane_slice(output)(...slice),
    ...create_agent_slice(...slice),
    ...create_task_slice(...slice),
    ...create_git_slice(...slice),
    ...create_settings_slice(...slice),
  }));
}

export type WorkspaceStore = ReturnType<typeof create_workspace_store>;

export const useWorkspaceStore: WorkspaceStore = create_workspace_store(useTerminalOutputStore);
