// The front-end's one store of the workspace's working state. Every action replaces the fields
// it changes with new values (never changing a list or record in place), so listeners can tell
// a change by comparing references.
import { create } from "zustand";

import {
  build_default_panes,
  clamp_layout_count,
  default_agent_roster,
  default_settings,
  DEFAULT_LAYOUT_COUNT,
  DEFAULT_PREVIEW_DRAFT_URL,
  MAX_WORKSPACE_HISTORY,
  new_id,
  new_pane,
  now_text,
} from "./defaults";
import { hydrated_fields } from "./hydrate";
import { defined_members, merge_patch, omit } from "./records";
import { trim_terminal_output } from "./terminalOutput";
import type { GitStatus, Project, ProjectSummary } from "../lib/records";
import type {
  Agent,
  AppSettings,
  Pane,
  PromptHistoryEntry,
  ProviderAccount,
  Task,
  TerminalLayout,
  ViewId,
  WorkspaceDocument,
  WorkspaceFields,
  WorkspaceHistoryEntry,
} from "./types";

interface RecordPromptInput {
  projectId?: string;
  source: string;
  prompt: string;
  target: string;
}

interface WorkspaceActions {
  setView(view: ViewId): void;
  openWorkspaceSession(project: Project, summary: ProjectSummary, layoutCount?: number): void;
  switchWorkspace(projectId: string): void;
  renameWorkspace(projectId: string, name: string): void;
  removeWorkspace(projectId: string): void;
  setLayoutCount(count: number): void;
  bootstrapWorkspace(projectId: string, count: number, cwd: string): void;
  setActivePane(paneId: string | undefined): void;
  setMaximizedPane(paneId: string | undefined): void;
  cycleTerminalLayout(): void;
  addPaneAfter(paneId: string): void;
  addPaneBelow(paneId: string): void;
  createPane(cwd: string, title: string): string;
  removePane(paneId: string): void;
  assignPane(paneId: string, patch: Partial<Pane>): void;
  recordPrompt(input: RecordPromptInput): void;
  appendTerminalOutput(paneId: string, text: string): void;
  updateTask(taskId: string, patch: Partial<Task>): void;
  setAgents(agents: Agent[]): void;
  updateAgent(agentId: string, patch: Partial<Agent>): void;
  setGit(git: GitStatus | null, projectId: string | null): void;
  updateSettings(patch: Partial<AppSettings>): void;
  addProviderAccount(account: ProviderAccount): void;
  updateProviderAccount(accountId: string, patch: Partial<ProviderAccount>): void;
  removeProviderAccount(accountId: string): void;
  hydratePersistedWorkspace(doc: WorkspaceDocument): void;
}

export type WorkspaceState = WorkspaceFields & WorkspaceActions;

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
    terminalOutput: {},
    settings: default_settings(),
  };
}

const LAYOUT_CYCLE: TerminalLayout[] = ["auto", "two", "three", "four"];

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

// A patch of one pane or agent, in the open workspace and in every history entry that keeps one.
function patch_everywhere<K extends "panes" | "agents">(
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

function insert_at<T>(list: T[], index: number, item: T): T[] {
  return [...list.slice(0, index), item, ...list.slice(index)];
}

function map_entries_of(
  history: WorkspaceHistoryEntry[],
  projectId: string,
  change: (entry: WorkspaceHistoryEntry) => WorkspaceHistoryEntry,
): WorkspaceHistoryEntry[] {
  return history.map((entry) => (entry.project.id === projectId ? change(entry) : entry));
}

export function create_workspace_store() {
  return create<WorkspaceState>()((set, get) => {
    // Inserts a copy of the reference pane `offset` places after it (capped at the end).
    const add_pane_near = (paneId: string, offset: 1 | 2) => {
      const { panes } = get();
      if (panes.length === 0) return;
      const i = panes.findIndex((p) => p.id === paneId);
      const ref = i >= 0 ? panes[i] : panes[0];
      const pane = new_pane({
        workspaceId: ref.workspaceId,
        tabId: ref.tabId,
        cwd: ref.cwd,
        shell: ref.shell,
        title: `Pane ${panes.length + 1}`,
      });
      set({ panes: insert_at(panes, Math.min(i + offset, panes.length), pane) });
    };

    return {
      ...initial_workspace_fields(),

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

      setActivePane: (activePaneId) => set({ activePaneId }),
      setMaximizedPane: (maximizedPaneId) => set({ maximizedPaneId }),

      cycleTerminalLayout: () => {
        const i = LAYOUT_CYCLE.indexOf(get().terminalLayout);
        set({ terminalLayout: i < 0 ? "auto" : LAYOUT_CYCLE[(i + 1) % LAYOUT_CYCLE.length] });
      },

      addPaneAfter: (paneId) => add_pane_near(paneId, 1),
      addPaneBelow: (paneId) => add_pane_near(paneId, 2),

      createPane: (cwd, title) => {
        const pane = new_pane({ cwd, title });
        set({ panes: [...get().panes, pane], activePaneId: pane.id });
        return pane.id;
      },

      removePane: (paneId) => {
        const state = get();
        set({
          panes: state.panes.filter((p) => p.id !== paneId),
          terminalOutput: omit(state.terminalOutput, paneId),
          collapsedPaneIds: state.collapsedPaneIds.filter((id) => id !== paneId),
          activePaneId: state.activePaneId === paneId ? undefined : state.activePaneId,
          maximizedPaneId: state.maximizedPaneId === paneId ? undefined : state.maximizedPaneId,
          agents: state.agents.map((a) =>
            a.assignedTerminalPane === paneId
              ? { ...omit(a, "currentTask", "assignedTerminalPane"), status: "idle" as const }
              : a,
          ),
        });
      },

      assignPane: (paneId, patch) => set(patch_everywhere(get(), "panes", paneId, patch)),

      recordPrompt: ({ projectId, source, prompt, target }) => {
        const state = get();
        const owner = projectId ?? state.project?.id ?? "";
        const text = prompt.trim();
        if (!owner || !text) return;
        const entry: PromptHistoryEntry = { id: new_id(), projectId: owner, source, prompt: text, target, createdAt: now_text() };
        const promptHistory = [entry, ...state.promptHistory];
        set({
          promptHistory,
          workspaceHistory: map_entries_of(state.workspaceHistory, owner, (e) => ({ ...e, promptHistory })),
        });
      },

      appendTerminalOutput: (paneId, text) => {
        const output = get().terminalOutput;
        set({ terminalOutput: { ...output, [paneId]: trim_terminal_output([...(output[paneId] ?? []), text]) } });
      },

      updateTask: (taskId, patch) =>
        set({
          tasks: get().tasks.map((t) => (t.id === taskId ? { ...merge_patch(t, patch), updatedAt: now_text() } : t)),
        }),

      setAgents: (agents) => set({ agents }),

      updateAgent: (agentId, patch) => set(patch_everywhere(get(), "agents", agentId, patch)),

      setGit: (git, projectId) => set({ git, gitProjectId: projectId }),

      updateSettings: (patch) => set({ settings: { ...get().settings, ...patch } }),

      addProviderAccount: (account) => {
        const settings = get().settings;
        set({ settings: { ...settings, providerAccounts: [...settings.providerAccounts, account] } });
      },

      updateProviderAccount: (accountId, patch) => {
        const settings = get().settings;
        set({
          settings: {
            ...settings,
            providerAccounts: settings.providerAccounts.map((a) => (a.id === accountId ? merge_patch(a, patch) : a)),
          },
        });
      },

      removeProviderAccount: (accountId) => {
        const state = get();
        set({
          settings: {
            ...state.settings,
            providerAccounts: state.settings.providerAccounts.filter((a) => a.id !== accountId),
          },
          agents: state.agents.map((a) => (a.accountId === accountId ? omit(a, "accountId") : a)),
        });
      },

      hydratePersistedWorkspace: (doc) => set(hydrated_fields(get(), doc)),
    };
  });
}

export type WorkspaceStore = ReturnType<typeof create_workspace_store>;

export const useWorkspaceStore: WorkspaceStore = create_workspace_store();
