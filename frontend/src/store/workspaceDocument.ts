// The workspace document that survives a restart as the settings value "workspaceState": which
// fields of the store it holds, what a restorable one looks like, and the document of a store.
import { defined_members } from "./records";
import { normalize_agent, normalize_history_entry, normalize_pane, provider_accounts_without_secrets } from "./normalize";
import type { WorkspaceDocument, WorkspaceFields } from "./types";

export const WORKSPACE_STATE_KEY = "workspaceState";
// Where a stored document from which something was left out is kept before the first save.
export const PREVIOUS_WORKSPACE_STATE_KEY = "workspaceState.previous";

// The 16 saved fields, in the order the document lists them.
export const PERSISTED_FIELDS = [
  "view",
  "project",
  "projectSummary",
  "workspaceHistory",
  "layoutCount",
  "terminalLayout",
  "rightDockTab",
  "promptHistory",
  "previewUrl",
  "previewDraftUrl",
  "activeMissionId",
  "missions",
  "tasks",
  "agents",
  "panes",
  "settings",
] as const satisfies readonly (keyof WorkspaceFields)[];

// A restorable document: an object with a `project` or a `workspaceHistory` member.
export function is_workspace_state(value: unknown): value is WorkspaceDocument {
  return (
    typeof value === "object" &&
    value !== null &&
    !Array.isArray(value) &&
    ("project" in value || "workspaceHistory" in value)
  );
}

export function workspace_state_changed(next: WorkspaceFields, prev: WorkspaceFields): boolean {
  return PERSISTED_FIELDS.some((field) => next[field] !== prev[field]);
}

// The document of the 16 saved fields: nothing running, absent members left out, and no secret
// values but those of `providerAccounts` (by default none).
export function snapshot_workspace_state(
  state: WorkspaceFields,
  providerAccounts = provider_accounts_without_secrets(state.settings.providerAccounts),
): WorkspaceDocument {
  return defined_members({
    view: state.view,
    project: state.project,
    projectSummary: state.projectSummary,
    workspaceHistory: state.workspaceHistory.map(normalize_history_entry),
    layoutCount: state.layoutCount,
    terminalLayout: state.terminalLayout,
    rightDockTab: state.rightDockTab,
    promptHistory: state.promptHistory,
    previewUrl: state.previewUrl,
    previewDraftUrl: state.previewDraftUrl,
    activeMissionId: state.activeMissionId,
    missions: state.missions,
    tasks: state.tasks,
    agents: state.agents.map(normalize_agent),
    panes: state.panes.map(normalize_pane),
    settings: { ...state.settings, providerAccounts },
  });
}
