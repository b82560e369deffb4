// Records held by the workspace store, shared by every view that reads it.
import type { GitStatus, Project, ProjectSummary } from "../lib/records";
import type { AgentCliType } from "./agentKinds";

export type ViewId = "welcome" | "open" | "layout" | "agents" | "workspace" | "tasks" | "review" | "settings" | "memory";
export type TerminalLayout = "auto" | "two" | "three" | "four";
type PaneStatus = "idle" | "running" | "exited" | "failed";
type AgentStatus = "idle" | "running" | "failed";
type TaskStatus = "Backlog" | "Ready" | "Running" | "Needs Review" | "Complete" | "Failed" | "Blocked";

export interface Pane {
  id: string;
  workspaceId: string;
  tabId: string;
  title: string;
  cwd: string;
  shell: string;
  status: PaneStatus;
  agentId?: string;
  taskId?: string;
  processId?: number;
}

export interface Agent {
  id: string;
  projectId: string;
  name: string;
  role: string;
  cliType: AgentCliType;
  command: string;
  commandTemplate: string;
  systemPrompt: string;
  maxInstances: number;
  autoApprove: boolean;
  enabled: boolean;
  status: AgentStatus;
  currentTask?: unknown;
  assignedTerminalPane?: string;
  accountId?: string;
  sessionId?: string;
  errorState?: string;
}

export interface Mission {
  id: string;
  projectId: string;
  title: string;
  userPrompt: string;
  summary: string;
  status: string;
  riskLevel: string;
  finalReport?: string;
  createdAt: string;
  updatedAt: string;
}

export interface Task {
  id: string;
  missionId: string;
  projectId: string;
  title: string;
  description: string;
  acceptanceCriteria: string[];
  type: string;
  priority: string;
  status: TaskStatus | string;
  assignedAgentId?: string;
  dependencies: string[];
  relatedFiles: string[];
  commandPrompt?: string;
  resultSummary?: string;
  errorOutput?: string;
  createdAt: string;
  updatedAt: string;
  startedAt?: string;
  completedAt?: string;
}

export interface PromptHistoryEntry {
  id: string;
  projectId: string;
  source: string;
  prompt: string;
  target: string;
  createdAt: string;
}

export interface WorkspaceHistoryEntry {
  project: Project;
  summary: ProjectSummary;
  layoutCount?: number;
  terminalLayout?: TerminalLayout;
  activePaneId?: string;
  collapsedPaneIds?: string[];
  agents?: Agent[];
  panes?: Pane[];
  promptHistory?: PromptHistoryEntry[];
  previewUrl?: string;
  previewDraftUrl?: string;
}

export interface ProviderAccount {
  id: string;
  provider: "codex" | "claude";
  label: string;
  // Variable name to value; the values are secrets kept in the OS credential store.
  env: Record<string, string>;
  usageUsed: number;
  usageLimit: number;
  resetAt?: string;
  enabled: boolean;
  notes?: string;
}

export interface AppSettings {
  maxParallelAgents: number;
  defaultShell: string;
  requireDangerousConfirmation: boolean;
  autoApprove: boolean;
  autoInstallGraphify: boolean;
  autoApplyEnabledSkills: boolean;
  enabledSkillPaths: string[];
  terminalFontSize: number;
  providerAccounts: ProviderAccount[];
  cloudSyncEnabledProjectIds: string[];
  cloudSyncApiBase: string;
}

// The saved form of the workspace: the settings value "workspaceState".
export interface WorkspaceDocument {
  view?: ViewId;
  project?: Project | null;
  projectSummary?: ProjectSummary | null;
  workspaceHistory?: WorkspaceHistoryEntry[] | null;
  layoutCount?: number | null;
  terminalLayout?: TerminalLayout | null;
  rightDockTab?: string | null;
  promptHistory?: PromptHistoryEntry[] | null;
  previewUrl?: string | null;
  previewDraftUrl?: string | null;
  activeMissionId?: string | null;
  missions?: Mission[] | null;
  tasks?: Task[] | null;
  agents?: Agent[] | null;
  panes?: Pane[] | null;
  settings?: (Partial<AppSettings> & Record<string, unknown>) | null;
}

export interface WorkspaceFields {
  view: ViewId;
  project: Project | null;
  projectSummary: ProjectSummary | null;
  workspaceHistory: WorkspaceHistoryEntry[];
  layoutCount: number;
  panes: Pane[];
  activePaneId?: string;
  maximizedPaneId?: string;
  collapsedPaneIds: string[];
  terminalLayout: TerminalLayout;
  rightDockTab: string;
  promptHistory: PromptHistoryEntry[];
  previewUrl: string;
  previewDraftUrl: string;
  activeMissionId?: string;
  missions: Mission[];
  tasks: Task[];
  agents: Agent[];
  git: GitStatus | null;
  // The project `git` was read for: opening another project leaves that status here.
  gitProjectId: string | null;
  settings: AppSettings;
}
