// The view shown, opening, switching, renaming and removing workspaces, and restoring them from
// the saved document.
import {
  build_default_panes,
  clamp_layout_count,
  default_agent_roster,
  DEFAULT_LAYOUT_COUNT,
  DEFAULT_PREVIEW_DRAFT_URL,
  MAX_WORKSPACE_HISTORY,
} from "./defaults";
import { hydrated_fields } from "./hydrate";
import { defined_members } from "./records";
import type { Agent, Pane, WorkspaceFields, WorkspaceHistoryEntry } from "./types";
import type { WorkspaceSessionActions, WorkspaceSlice } from "./workspaceActions";
import { map_entries_of, merge_live_workspace } from "./workspaceHistory";

// The entry's own layout, or a fresh one when it lacks panes or agents.
function entry_layout_or_defaults(entry: WorkspaceHistoryEntry): { panes: Pane[]; agents: Agent[] } {
  if (entry.panes?.length && entry.agents?.length) return { panes: entry.panes, agents: entry.agents };
  return build_default_panes(
    clamp_layout_count(entry.layoutCount ?? DEFAULT_LAYOUT_COUNT),
    entry.project.path,
    default_agent_roster(entry.project.id),
  );
}

// The fields that make `entry` the open workspace.
function open_entry(entry: WorkspaceHistoryEntry, history: WorkspaceHistoryEntry[]): Partial<WorkspaceFields> {
  const { panes, agents } = entry_layout_or_defaults(entry);
  return {
    project: entry.project,
    projectSummary: entry.summary,
    workspaceHistory: history,
    panes,
    agents,
    layoutCount: entry.panes?.length ? (entry.layoutCount ?? panes.length) : panes.length,
    activePaneId: entry.activePaneId,
    maximizedPaneId: undefined,
    collapsedPaneIds: entry.collapsedPaneIds ?? [],
    terminalLayout: entry.terminalLayout ?? "auto",
    promptHistory: entry.promptHistory ?? [],
    previewUrl: entry.previewUrl ?? "",
    previewDraftUrl: entry.previewDraftUrl ?? entry.previewUrl ?? DEFAULT_PREVIEW_DRAFT_URL,
    view: "workspace",
  };
}

// The per-workspace view state of a workspace that has no panes yet.
function empty_layout_fields(): Partial<WorkspaceFields> {
  return {
    panes: [],
    activePaneId: undefined,
    maximizedPaneId: undefined,
    collapsedPaneIds: [],
    terminalLayout: "auto",
    promptHistory: [],
    previewUrl: "",
    previewDraftUrl: DEFAULT_PREVIEW_DRAFT_URL,
  };
}

function closed_workspace(): Partial<WorkspaceFields> {
  return {
    view: "open",
    project: null,
    projectSummary: null,
    workspaceHistory: [],
    agents: [],
    ...empty_layout_fields(),
  };
}

export const create_workspace_session_slice: WorkspaceSlice<WorkspaceSessionActions> = (set, get) => ({
  setView: (view) => set({ view }),

  openWorkspaceSession: (project, summary, layoutCount = DEFAULT_LAYOUT_COUNT) => {
    const others = merge_live_workspace(get()).filter((e) => e.project.id !== project.id);
    set({
      workspaceHistory: [{ project, summary, layoutCount }, ...others].slice(0, MAX_WORKSPACE_HISTORY),
      agents: default_agent_roster(project.id),
      ...empty_layout_fields(),
      layoutCount,
      project,
      projectSummary: summary,
      view: "layout",
    });
  },

  switchWorkspace: (projectId) => {
    const history = merge_live_workspace(get());
    const entry = history.find((e) => e.project.id === projectId);
    if (entry) set(open_entry(entry, history));
  },

  renameWorkspace: (projectId, name) => {
    const trimmed = name.trim();
    if (!trimmed) return;
    const state = get();
    const history = map_entries_of(merge_live_workspace(state), projectId, (e) => ({
      ...e,
      project: { ...e.project, name: trimmed },
      summary: { ...e.summary, name: trimmed },
    }));
    if (state.project?.id === projectId) {
      set({
        workspaceHistory: history,
        project: { ...state.project, name: trimmed },
        projectSummary: state.projectSummary ? { ...state.projectSummary, name: trimmed } : null,
      });
    } else {
      set({ workspaceHistory: history });
    }
  },

  removeWorkspace: (projectId) => {
    const state = get();
    const history = merge_live_workspace(state).filter((e) => e.project.id !== projectId);
    if (state.project?.id !== projectId) set({ workspaceHistory: history });
    else if (history.length === 0) set(closed_workspace());
    else set(open_entry(history[0], history));
  },

  setLayoutCount: (layoutCount) => set({ layoutCount }),

  bootstrapWorkspace: (projectId, count, cwd) => {
    const state = get();
    const { panes, agents } = build_default_panes(count, cwd, state.agents);
    const activePaneId = panes[0]?.id;
    set({
      workspaceHistory: map_entries_of(state.workspaceHistory, projectId, (e) =>
        defined_members({ ...e, layoutCount: count, activePaneId, agents, panes }),
      ),
      layoutCount: count,
      activePaneId,
      panes,
      agents,
    });
  },

  hydratePersistedWorkspace: (doc) => set(hydrated_fields(get(), doc)),
});
