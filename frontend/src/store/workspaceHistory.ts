// The open workspace's place in the workspace history: the entries it shares records with.
import { defined_members, merge_patch } from "./records";
import type { WorkspaceFields, WorkspaceHistoryEntry } from "./types";

// The history with the open workspace's live state written into its own entry.
export function merge_live_workspace(state: WorkspaceFields): WorkspaceHistoryEntry[] {
  const project = state.project;
  if (!project) return state.workspaceHistory;
  return state.workspaceHistory.map((entry) =>
    entry.project.id !== project.id
      ? entry
      : defined_members({
          ...entry,
          summary: state.projectSummary ?? entry.summary,
          layoutCount: state.layoutCount,
          terminalLayout: state.terminalLayout,
          activePaneId: state.activePaneId,
          collapsedPaneIds: state.collapsedPaneIds,
          agents: state.agents,
          panes: state.panes,
          promptHistory: state.promptHistory,
          previewUrl: state.previewUrl,
          previewDraftUrl: state.previewDraftUrl,
        }),
  );
}

export function map_entries_of(
  history: WorkspaceHistoryEntry[],
  projectId: string,
  change: (entry: WorkspaceHistoryEntry) => WorkspaceHistoryEntry,
): WorkspaceHistoryEntry[] {
  return history.map((entry) => (entry.project.id === projectId ? change(entry) : entry));
}

// A patch of one pane or agent, in the open workspace and in every history entry that keeps one.
export function patch_everywhere<K extends "panes" | "agents">(
  state: WorkspaceFields,
  key: K,
  id: string,
  patch: Partial<WorkspaceFields[K][number]>,
): Pick<WorkspaceFields, K | "workspaceHistory"> {
  type Item = WorkspaceFields[K][number];
  const apply = (list: Item[]) => list.map((r) => (r.id === id ? merge_patch(r, patch) : r));
  return {
    [key]: apply(state[key]),
    workspaceHistory: state.workspaceHistory.map((e) => {
      const list = e[key] as Item[] | undefined;
      return list ? { ...e, [key]: apply(list) } : e;
    }),
  } as Pick<WorkspaceFields, K | "workspaceHistory">;
}
