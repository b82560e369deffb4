// Turning an agent record into its tool's command line, choosing the provider account whose
// variables the tool gets, starting it in its pane, and letting the agent follow its pane's end.
import { run_command, type EnvVars, type TerminalSize } from "../lib/commands";
import { error_text } from "../lib/errors";
import type { Project } from "../lib/records";
import type { Agent, AppSettings, Pane, ProviderAccount, Task } from "./types";
import {
  aider_approval_flag,
  claude_approval_flag,
  claude_mcp_flag,
  codex_bypass_flag,
  codex_mcp_flags,
  provider_cli_types,
} from "./agentKinds";

type LaunchSettings = Pick<AppSettings, "requireDangerousConfirmation">;

// Accounts with no limit count as unlimited.
export function remaining_quota(account: ProviderAccount): number {
  if (account.usageLimit <= 0) return Number.POSITIVE_INFINITY;
  return Math.max(account.usageLimit - account.usageUsed, 0);
}

export function eligible_provider_accounts(agent: Agent, accounts: ProviderAccount[]): ProviderAccount[] {
  if (!(provider_cli_types as readonly string[]).includes(agent.cliType)) return [];
  return accounts
    .filter((account) => account.enabled && account.provider === agent.cliType)
    .sort((a, b) => compare_desc(remaining_quota(a), remaining_quota(b)));
}

// Most remaining first; equal values (two unlimited ones too) keep their order.
function compare_desc(a: number, b: number): number {
  return a === b ? 0 : a > b ? -1 : 1;
}

export function pick_provider_account(agent: Agent, accounts: ProviderAccount[]): ProviderAccount | undefined {
  const eligible = eligible_provider_accounts(agent, accounts);
  return eligible.find((account) => account.id === agent.accountId) ?? eligible[0];
}

export function quote_cli_arg(text: string): string {
  return `"${text.replace(/\\/g, "\\\\").replace(/"/g, '\\"')}"`;
}

// A tool's approval flag goes on the line only when the agent asks for it and the settings do
// not require confirming dangerous actions.
function approvals_waived(agent: Agent, settings: LaunchSettings): boolean {
  return agent.autoApprove === true && settings.requireDangerousConfirmation === false;
}

// `projectPath`, the open project's folder, lets the MCP flags name its files absolutely.
export function agent_launch_command(agent: Agent, settings: LaunchSettings, projectPath?: string): string {
  const tool = agent.command ? agent.command : agent.cliType;
  const id = agent.sessionId ? agent.sessionId : undefined;
  const waived = approvals_waived(agent, settings);
  const when = (flag: string) => (waived ? [flag] : []);
  const codex_mcp = codex_mcp_flags(projectPath);
  const claude_mcp = claude_mcp_flag(projectPath);
  let parts: string[];
  switch (agent.cliType) {
    case "codex":
      parts = id
        ? [tool, codex_mcp, ...when(codex_bypass_flag), "resume", quote_cli_arg(id)]
        : ["codex", codex_mcp, ...when(codex_bypass_flag)];
      break;
    case "claude":
      parts = id
        ? [tool, "--resume", quote_cli_arg(id), ...when(claude_approval_flag), claude_mcp]
        : ["claude", ...when(claude_approval_flag), claude_mcp];
      break;
    case "gemini":
      parts = ["gemini"];
      break;
    case "opencode":
      parts = ["opencode"];
      break;
    case "aider":
      parts = ["aider", ...when(aider_approval_flag)];
      break;
    default:
      parts = [tool];
  }
  return parts.join(" ");
}

// The line typed into the pane; an account's variables never appear in it.
export function build_agent_launch_line(agent: Agent, settings: LaunchSettings, projectPath?: string): string {
  return agent_launch_command(agent, settings, projectPath);
}

export function provider_account_env(account: ProviderAccount | undefined): EnvVars {
  const env: EnvVars = {};
  if (!account) return env;
  for (const [name, value] of Object.entries(account.env ?? {})) {
    if (typeof value === "string" && value.trim() !== "") env[name] = value;
  }
  return env;
}

// What starting an agent needs of the workspace store.
export interface AgentLaunchState {
  settings: Pick<AppSettings, "requireDangerousConfirmation" | "providerAccounts">;
  project?: Pick<Project, "path"> | null;
  tasks: Task[];
  assignPane(paneId: string, patch: Partial<Pane>): void;
  updateAgent(agentId: string, patch: Partial<Agent>): void;
}

// Starts the agent bound to a pane: its launch line through run_command, with the chosen
// account's variables in the environment of the pane's process. On failure the agent is marked
// failed and the error is passed on for the pane view to show. When `hasEnded` says the process
// ended before the answer came, its end event has set pane and agent already.
export async function start_agent_in_pane(
  state: AgentLaunchState,
  pane: Pane,
  agent: Agent,
  size?: TerminalSize,
  run: typeof run_command = run_command,
  hasEnded: () => boolean = () => false,
): Promise<void> {
  const account = pick_provider_account(agent, state.settings.providerAccounts);
  const env = provider_account_env(account);
  try {
    await run(pane.id, build_agent_launch_line(agent, state.settings, state.project?.path), pane.cwd, size, Object.keys(env).length > 0 ? env : undefined);
  } catch (error) {
    state.updateAgent(agent.id, { status: "failed", errorState: error_text(error) });
    throw error;
  }
  const taskTitle = pane.taskId ? state.tasks.find((task) => task.id === pane.taskId)?.title : undefined;
  const title = taskTitle || pane.title || agent.name;
  if (hasEnded()) {
    state.assignPane(pane.id, { title });
    return;
  }
  state.assignPane(pane.id, { status: "running", title });
  state.updateAgent(agent.id, { status: "running", assignedTerminalPane: pane.id });
}

interface AgentStatusEvent {
  status: string;
  message: string | null;
}

// The agent side of a terminal-status event, after the pane side has accepted it: the pane's
// agent goes idle when its process exits and failed when it fails.
export function apply_agent_status(
  state: Pick<AgentLaunchState, "updateAgent">,
  pane: Pick<Pane, "agentId">,
  event: AgentStatusEvent,
): void {
  if (!pane.agentId || event.status === "running") return;
  if (event.status === "failed") {
    state.updateAgent(pane.agentId, {
      status: "failed",
      errorState: typeof event.message === "string" ? event.message : "Terminal process failed",
    });
  } else {
    state.updateAgent(pane.agentId, { status: "idle", assignedTerminalPane: undefined });
  }
}
