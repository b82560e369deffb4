// The agent roster of a project as the layout and agents views build it: the fixed lists they
// offer and the records they make. Pure functions over store records; the views apply them.
import { eligible_provider_accounts, remaining_quota } from "../store/agentLaunch";
import { agent_one_shot_templates, type AgentCliType } from "../store/agentKinds";
import { new_codex_agent, new_id } from "../store/defaults";
import type { Agent, ProviderAccount } from "../store/types";

// The layout view's tools, claude first.
export const agent_cli_catalogue: ReadonlyArray<{ id: AgentCliType; name: string; description: string }> = [
  { id: "claude", name: "Claude", description: "Anthropic Claude Code CLI" },
  { id: "codex", name: "Codex", description: "OpenAI Codex CLI" },
  { id: "gemini", name: "Gemini", description: "Google Gemini CLI" },
  { id: "opencode", name: "OpenCode", description: "OpenCode TUI agent" },
  { id: "aider", name: "Aider", description: "Aider pair-programming CLI" },
  { id: "custom", name: "Custom", description: "Provide your own command" },
];

export const agent_roles = [
  "Coordinator",
  "Builder",
  "Reviewer",
  "Tester",
  "Scout",
  "UI Polisher",
  "Refactor Agent",
  "Docs Agent",
] as const;

function role_of_slot(slot: number): string {
  return agent_roles[slot % agent_roles.length];
}

export const layout_presets: ReadonlyArray<{ id: string; count: number; label: string; description: string }> = [
  { id: "solo", count: 1, label: "Solo", description: "One terminal, one agent." },
  { id: "pair", count: 2, label: "Pair", description: "Two agents working in parallel." },
  { id: "squad", count: 4, label: "Squad", description: "Coordinator + three builders." },
  { id: "team", count: 6, label: "Team", description: "Balanced builders, scouts, reviewers." },
  { id: "max", count: 8, label: "Max", description: "Full roster — heavy parallelism." },
];

export const roster_presets: ReadonlyArray<{ label: string; count: number }> = [
  { label: "Solo", count: 1 },
  { label: "Small team", count: 3 },
  { label: "Squad", count: 5 },
  { label: "Team", count: 10 },
  { label: "Platoon", count: 15 },
  { label: "Battalion", count: 20 },
  { label: "Legion", count: 50 },
];

// Agents past this slot of a roster preset start disabled.
const PRESET_ENABLED_SLOTS = 8;

function kind_label(kind: AgentCliType): string {
  return kind === "opencode" ? "OpenCode" : kind.charAt(0).toUpperCase() + kind.slice(1);
}

// The agent of a roster slot running `kind`, keeping what the slot's previous agent had where the
// kind allows it. Session, task, pane and error never carry over, so the tool starts afresh.
export function make_roster_agent(projectId: string, slot: number, kind: AgentCliType, previous?: Agent): Agent {
  const sameKind = previous?.cliType === kind;
  const agent: Agent = {
    id: previous?.id ?? new_id(),
    projectId,
    name: sameKind && previous?.name ? previous.name : `${kind_label(kind)} ${slot + 1}`,
    role: previous?.role ?? role_of_slot(slot),
    cliType: kind,
    command: kind === "custom" ? (previous?.command ?? "") : kind,
    commandTemplate: sameKind && previous ? previous.commandTemplate : agent_one_shot_templates[kind],
    systemPrompt: previous?.systemPrompt ?? "",
    maxInstances: previous?.maxInstances ?? 1,
    autoApprove: previous?.autoApprove ?? false,
    enabled: true,
    status: "idle",
  };
  if (sameKind && previous?.accountId !== undefined) agent.accountId = previous.accountId;
  return agent;
}

export function build_roster(projectId: string, count: number, agents: Agent[]): Agent[] {
  const roster: Agent[] = [];
  for (let slot = 0; slot < count; slot++) {
    const previous = agents[slot];
    roster.push(make_roster_agent(projectId, slot, previous?.cliType ?? "codex", previous));
  }
  return roster;
}

// "2 codexs", "1 claude", ... in the order the kinds first appear, then "N total".
export function roster_chips(roster: Agent[]): string[] {
  const counts = new Map<string, number>();
  for (const agent of roster) counts.set(agent.cliType, (counts.get(agent.cliType) ?? 0) + 1);
  const chips = [...counts].map(([kind, count]) => `${count} ${kind}${count > 1 ? "s" : ""}`);
  return [...chips, `${roster.length} total`];
}

export function roster_ready_text(length: number): string {
  return `${length} agent${length === 1 ? "" : "s"} ready`;
}

// The agents view's preset: `count` new codex agents, only the first few enabled.
export function preset_roster(projectId: string, count: number): Agent[] {
  return Array.from({ length: count }, (_, slot) =>
    new_codex_agent(projectId, `${role_of_slot(slot)} ${slot + 1}`, role_of_slot(slot), slot < PRESET_ENABLED_SLOTS),
  );
}

export function added_builder_agent(projectId: string, agentCount: number): Agent {
  return new_codex_agent(projectId, `Builder ${agentCount + 1}`, "Builder", true);
}

// The agents view's change of tool: a fresh template, the best account of the new kind and no
// session of the old tool. An undefined member is removed by the store's patch.
export function cli_change_patch(agent: Agent, kind: AgentCliType, accounts: ProviderAccount[]): Partial<Agent> {
  const eligible = eligible_provider_accounts({ ...agent, cliType: kind }, accounts);
  return {
    cliType: kind,
    command: kind === "custom" ? agent.command : kind,
    commandTemplate: agent_one_shot_templates[kind],
    accountId: eligible[0]?.id,
    sessionId: undefined,
  };
}

export function account_option_label(account: ProviderAccount): string {
  const quota = account.usageLimit > 0 ? `${remaining_quota(account)} left` : "untracked";
  return `${account.label} (${quota})`;
}
