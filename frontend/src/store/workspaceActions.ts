// The workspace store's actions by subject, and the slice each subject's file builds.
import type { StateCreator } from "zustand";

import type { GitStatus, Project, ProjectSummary } from "../lib/records";
import type { Agent, AppSettings, Pane, ProviderAccount, Task, ViewId, WorkspaceDocument, WorkspaceFields } from "./types";

// The view shown and the open workspace with its history.
export interface WorkspaceSessionActions {
  setView(view: ViewId): void;
  openWorkspaceSession(project: Project, summary: ProjectSummary, layoutCount?: number): void;
  switchWorkspace(projectId: string): void;
  renameWorkspace(projectId: string, name: string): void;
  removeWorkspace(projectId: string): void;
  setLayoutCount(count: number): void;
  bootstrapWorkspace(projectId: string, count: number, cwd: string): void;
  hydratePersistedWorkspace(doc: WorkspaceDocument): void;
}

// The open workspace's panes, their layout and their kept output.
export interface PaneActions {
  setActivePane(paneId: string | undefined): void;
  setMaximizedPane(paneId: string | undefined): void;
  cycleTerminalLayout(): void;
  addPaneAfter(paneId: string): void;
  addPaneBelow(paneId: string): void;
  createPane(cwd: string, title: string): string;
  removePane(paneId: string): void;
  assignPane(paneId: string, patch: Partial<Pane>): void;
  appendTerminalOutput(paneId: string, text: string): void;
}

export interface AgentActions {
  setAgents(agents: Agent[]): void;
  updateAgent(agentId: string, patch: Partial<Agent>): void;
}

interface RecordPromptInput {
  projectId?: string;
  source: string;
  prompt: string;
  target: string;
}

// The prompts given and the tasks they became.
export interface TaskActions {
  recordPrompt(input: RecordPromptInput): void;
  updateTask(taskId: string, patch: Partial<Task>): void;
}

export interface GitActions {
  setGit(git: GitStatus | null, projectId: string | null): void;
}

// The settings with the provider accounts.
export interface SettingsActions {
  updateSettings(patch: Partial<AppSettings>): void;
  addProviderAccount(account: ProviderAccount): void;
  updateProviderAccount(accountId: string, patch: Partial<ProviderAccount>): void;
  removeProviderAccount(accountId: string): void;
}

type WorkspaceActions = WorkspaceSessionActions & PaneActions & AgentActions & TaskActions & GitActions & SettingsActions;

export type WorkspaceState = WorkspaceFields & WorkspaceActions;

// One subject's actions, over the whole store's state.
export type WorkspaceSlice<T> = StateCreator<WorkspaceState, [], [], T>;
