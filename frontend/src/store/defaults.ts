// Initial values of the workspace store and the records it builds for a new workspace.
import { agent_one_shot_templates } from "./agentKinds";
import { omit } from "./records";
import type { Agent, AppSettings, Pane, ProviderAccount } from "./types";

// Base address of the cloud sync service: a build setting that the back-end's fallback shares.
export const DEFAULT_CLOUD_SYNC_API_BASE: string = __QM_CLOUD_SYNC_API_BASE__;
// A development web server on this machine.
export const DEFAULT_PREVIEW_DRAFT_URL = "http://localhost:5173";
export const DEFAULT_LAYOUT_COUNT = 4;
export const MAX_WORKSPACE_HISTORY = 20;
// The most panes a stored layout count builds: the largest layout the launch view offers.
const MAX_LAYOUT_COUNT = 8;

// A stored layout count as a number of panes to build: a whole number from 1 to MAX_LAYOUT_COUNT.
// What is no number at all counts as absent.
export function clamp_layout_count(count: unknown): number {
  if (typeof count !== "number") return DEFAULT_LAYOUT_COUNT;
  if (!Number.isFinite(count)) return MAX_LAYOUT_COUNT;
  return Math.min(MAX_LAYOUT_COUNT, Math.max(1, Math.floor(count)));
}
const PANE_WORKSPACE_ID = "main";
const PANE_TAB_ID = "main-build";

export function new_id(): string {
  return crypto.randomUUID();
}

// ISO 8601 UTC with milliseconds and the suffix Z.
export function now_text(): string {
  return new Date().toISOString();
}

// An enabled account with no variables and no usage limit.
export function new_provider_account(id: string, provider: ProviderAccount["provider"], label: string): ProviderAccount {
  return { id, provider, label, env: {}, usageUsed: 0, usageLimit: 0, enabled: true };
}

function default_provider_accounts(): ProviderAccount[] {
  return [
    new_provider_account("codex-primary", "codex", "Codex Primary"),
    new_provider_account("claude-primary", "claude", "Claude Primary"),
  ];
}

export function default_settings(): AppSettings {
  return {
    maxParallelAgents: 5,
    defaultShell: "",
    requireDangerousConfirmation: true,
    autoApprove: false,
    autoInstallGraphify: false,
    autoApplyEnabledSkills: true,
    enabledSkillPaths: [],
    terminalFontSize: 11,
    providerAccounts: default_provider_accounts(),
    cloudSyncEnabledProjectIds: [],
    cloudSyncApiBase: DEFAULT_CLOUD_SYNC_API_BASE,
  };
}

const DEFAULT_ROLES = ["Coordinator", "Builder", "Builder", "Tester", "Reviewer", "Scout"];

// A new idle codex agent with the one-shot template and no account, session or task.
export function new_codex_agent(projectId: string, name: string, role: string, enabled: boolean): Agent {
  return {
    id: new_id(),
    projectId,
    name,
    role,
    cliType: "codex",
    command: "codex",
    commandTemplate: agent_one_shot_templates.codex,
    systemPrompt: "",
    maxInstances: 1,
    autoApprove: false,
    enabled,
    status: "idle",
  };
}

// The six agents every newly opened project starts with.
export function default_agent_roster(projectId: string): Agent[] {
  return DEFAULT_ROLES.map((role, i) => new_codex_agent(projectId, i === 0 ? role : `${role} ${i}`, role, true));
}

export function new_pane(fields: Pick<Pane, "title" | "cwd"> & Partial<Pane>): Pane {
  return { id: new_id(), workspaceId: PANE_WORKSPACE_ID, tabId: PANE_TAB_ID, shell: "", status: "idle", ...fields };
}

// Makes `count` panes in `cwd`, binding the enabled agents to them in order.
export function build_default_panes(count: number, cwd: string, agents: Agent[]): { panes: Pane[]; agents: Agent[] } {
  const enabled = agents.filter((a) => a.enabled);
  const panes: Pane[] = [];
  const paneOfAgent = new Map<string, string>();
  for (let m = 0; m < count; m++) {
    const agent = enabled[m];
    const pane = new_pane({ title: agent ? agent.name : `Pane ${m + 1}`, cwd });
    if (agent) {
      pane.agentId = agent.id;
      paneOfAgent.set(agent.id, pane.id);
    }
    panes.push(pane);
  }
  const boundAgents = agents.map((agent) => {
    const rest = omit(agent, "currentTask", "assignedTerminalPane");
    const paneId = paneOfAgent.get(agent.id);
    return paneId ? { ...rest, status: "idle" as const, assignedTerminalPane: paneId } : { ...rest, status: "idle" as const };
  });
  return { panes, agents: boundAgents };
}
