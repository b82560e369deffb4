// The "agents" view: the fuller editor of the project's roster. Every edit goes straight to the
// store; "Launch workspace" makes `layoutCount` panes and binds them to the enabled agents.
import clsx from "clsx";
import { Plus, Rocket, Trash2 } from "lucide-react";
import type { ReactNode } from "react";

import { useWorkspaceStore } from "../store/workspaceStore";
import type { Agent, ProviderAccount } from "../store/types";
import { DraftNumberInput, UiIconButton } from "../ui";
import { agent_cli_types, agent_one_shot_templates, type AgentCliType } from "../store/agentKinds";
import { eligible_provider_accounts } from "../store/agentLaunch";
import {
  account_option_label,
  added_builder_agent,
  agent_roles,
  cli_change_patch,
  preset_roster,
  roster_presets,
} from "./roster";

const MAX_INSTANCES_LIMIT = 50;
const LAUNCH_FALLBACK_COUNT = 3;

const FIELD =
  "h-8 w-full rounded-md border border-white/[0.10] bg-black/30 px-2.5 text-[12.5px] text-white " +
  "placeholder:text-white/30 focus:border-accent/60 focus:outline-none disabled:cursor-not-allowed disabled:opacity-50";

export function AgentsView() {
  const project = useWorkspaceStore((s) => s.project);
  const agents = useWorkspaceStore((s) => s.agents);
  const accounts = useWorkspaceStore((s) => s.settings.providerAccounts);
  const updateAgent = useWorkspaceStore((s) => s.updateAgent);
  const setAgents = useWorkspaceStore((s) => s.setAgents);

  const applyPreset = (count: number) => project && setAgents(preset_roster(project.id, count));
  const addAgent = () => setAgents([...agents, added_builder_agent(project?.id ?? "", agents.length)]);
  const removeAgent = (id: string) => setAgents(agents.filter((agent) => agent.id !== id));

  const launch = () => {
    if (!project) return;
    const state = useWorkspaceStore.getState();
    if (state.agents.length === 0) state.setAgents(preset_roster(project.id, LAUNCH_FALLBACK_COUNT));
    state.bootstrapWorkspace(project.id, useWorkspaceStore.getState().layoutCount, project.path);
    state.setView("workspace");
  };

  return (
    <div className="thin-scrollbar h-full w-full overflow-y-auto bg-[#0a0a0b]">
      <div className="mx-auto w-full max-w-6xl px-8 py-10">
        <div className="flex flex-wrap items-end justify-between gap-4">
          <div>
            <h1 className="m-0 text-[26px] font-black tracking-tight text-white">Configure agent fleet</h1>
            <p className="mt-2 text-[13px] text-white/55">
              Edit CLI commands, roles, limits, and auto-approve settings before launching the workspace.
            </p>
          </div>
          <button
            type="button"
            onClick={launch}
            disabled={!project}
            className="inline-flex h-10 items-center gap-2 rounded-lg bg-accent px-5 text-[13px] font-semibold text-white transition-colors hover:bg-blue-500/90 disabled:cursor-not-allowed disabled:opacity-50"
          >
            <Rocket size={15} aria-hidden="true" />
            Launch workspace
          </button>
        </div>

        <div className="mt-6 flex flex-wrap gap-2">
          {roster_presets.map((preset) => (
            <button
              key={preset.label}
              type="button"
              onClick={() => applyPreset(preset.count)}
              className="h-8 rounded-lg border border-white/[0.08] bg-white/[0.02] px-3 text-[12.5px] font-semibold text-white/70 transition-colors hover:border-white/20 hover:text-white"
            >
              {preset.label} - {preset.count}
            </button>
          ))}
        </div>

        <div className="mt-8 grid grid-cols-1 gap-6 lg:grid-cols-[minmax(0,1fr)_320px]">
          <section>
            <div className="mb-3 flex items-center justify-between">
              <h2 className="m-0 text-[10.5px] font-bold uppercase tracking-[0.14em] text-white/45">Roster</h2>
              <button
                type="button"
                onClick={addAgent}
                className="inline-flex h-7 items-center gap-1.5 rounded-md border border-white/[0.10] px-2.5 text-[12px] font-semibold text-white/75 transition-colors hover:border-white/20 hover:text-white"
              >
                <Plus size={13} aria-hidden="true" />
                Add agent
              </button>
            </div>
            <ul className="m-0 flex flex-col gap-3 p-0">
              {agents.map((agent) => (
                <AgentEditor
                  key={agent.id}
                  agent={agent}
                  accounts={accounts}
                  onPatch={(patch) => updateAgent(agent.id, patch)}
                  onRemove={() => removeAgent(agent.id)}
                />
              ))}
            </ul>
          </section>

          <aside className="h-fit rounded-xl border border-white/[0.08] bg-white/[0.02] p-4">
            <h2 className="m-0 text-[10.5px] font-bold uppercase tracking-[0.14em] text-white/45">Command templates</h2>
            <dl className="m-0 mt-3 flex flex-col gap-3">
              {agent_cli_types.map((kind) => (
                <div key={kind}>
                  <dt className="text-[12px] font-semibold text-white/80">{kind}</dt>
                  <dd className="m-0 mt-1 break-all font-mono text-[11px] leading-relaxed text-white/50">
                    {agent_one_shot_templates[kind]}
                  </dd>
                </div>
              ))}
            </dl>
            <p className="mb-0 mt-4 text-[11.5px] leading-relaxed text-white/45">
              Auto-approve is per agent and off by default. Dangerous shell commands still require explicit
              confirmation when safety confirmations are enabled.
            </p>
          </aside>
        </div>
      </div>
    </div>
  );
}

function Field({ label, children, wide }: { label: string; children: ReactNode; wide?: boolean }) {
  return (
    <label className={clsx("flex min-w-0 flex-col gap-1", wide && "md:col-span-3")}>
      <span className="text-[10.5px] font-semibold uppercase tracking-[0.08em] text-white/45">{label}</span>
      {children}
    </label>
  );
}

function AgentEditor({
  agent,
  accounts,
  onPatch,
  onRemove,
}: {
  agent: Agent;
  accounts: ProviderAccount[];
  onPatch(patch: Partial<Agent>): void;
  onRemove(): void;
}) {
  const eligible = eligible_provider_accounts(agent, accounts);
  return (
    <li data-agent-id={agent.id} className="list-none rounded-xl border border-white/[0.08] bg-white/[0.02] p-4">
      <div className="flex items-center gap-2">
        <input
          type="text"
          value={agent.name}
          onChange={(e) => onPatch({ name: e.target.value })}
          aria-label="Agent name"
          className={clsx(FIELD, "max-w-xs font-semibold")}
        />
        <span
          className={clsx(
            "rounded-full border px-2 py-0.5 text-[10.5px] font-semibold",
            agent.enabled
              ? "border-emerald-500/40 bg-emerald-500/10 text-emerald-200"
              : "border-zinc-700 bg-zinc-900 text-zinc-400",
          )}
        >
          {agent.enabled ? "enabled" : "disabled"}
        </span>
        <span className="flex-1" />
        <UiIconButton size={7} tone="danger" onClick={onRemove} label="Remove agent">
          <Trash2 size={14} aria-hidden="true" />
        </UiIconButton>
      </div>

      <div className="mt-3 grid grid-cols-1 gap-3 md:grid-cols-3">
        <Field label="Role">
          <select value={agent.role} onChange={(e) => onPatch({ role: e.target.value })} className={FIELD}>
            {/* A role from elsewhere stays choosable. */}
            {!(agent_roles as readonly string[]).includes(agent.role) && <option value={agent.role}>{agent.role}</option>}
            {agent_roles.map((role) => (
              <option key={role} value={role}>
                {role}
              </option>
            ))}
          </select>
        </Field>
        <Field label="CLI">
          <select
            value={agent.cliType}
            onChange={(e) => onPatch(cli_change_patch(agent, e.target.value as AgentCliType, accounts))}
            className={FIELD}
          >
            {agent_cli_types.map((kind) => (
              <option key={kind} value={kind}>
                {kind}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Executable">
          <input
            type="text"
            value={agent.command}
            onChange={(e) => onPatch({ command: e.target.value })}
            spellCheck={false}
            className={clsx(FIELD, "font-mono")}
          />
        </Field>
        <Field label="Max instances">
          <DraftNumberInput
            value={agent.maxInstances}
            parse={parse_max_instances}
            onChange={(maxInstances) => onPatch({ maxInstances })}
            min={1}
            max={MAX_INSTANCES_LIMIT}
            className={clsx(FIELD, "font-mono")}
          />
        </Field>
        <Field label="Account">
          <select
            value={agent.accountId ?? ""}
            disabled={eligible.length === 0}
            onChange={(e) => onPatch({ accountId: e.target.value === "" ? undefined : e.target.value })}
            className={FIELD}
          >
            <option value="">Auto</option>
            {eligible.map((account) => (
              <option key={account.id} value={account.id}>
                {account_option_label(account)}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Command template" wide>
          <input
            type="text"
            value={agent.commandTemplate}
            onChange={(e) => onPatch({ commandTemplate: e.target.value })}
            spellCheck={false}
            className={clsx(FIELD, "font-mono text-[11.5px]")}
          />
        </Field>
      </div>

      <div className="mt-3 flex flex-wrap gap-5">
        <CheckBox label="Enabled" checked={agent.enabled} onChange={(enabled) => onPatch({ enabled })} />
        <CheckBox
          label="Auto-approve safe prompts"
          checked={agent.autoApprove}
          onChange={(autoApprove) => onPatch({ autoApprove })}
        />
      </div>
    </li>
  );
}

function CheckBox({ label, checked, onChange }: { label: string; checked: boolean; onChange(checked: boolean): void }) {
  return (
    <label className="inline-flex cursor-pointer items-center gap-2 text-[12.5px] text-white/75">
      <input
        type="checkbox"
        checked={checked}
        onChange={(e) => onChange(e.target.checked)}
        className="h-3.5 w-3.5 accent-[#3b82f6]"
      />
      {label}
    </label>
  );
}

// A whole number from 1 to 50; what is typed outside that range stays in the field only.
function parse_max_instances(text: string): number | null {
  if (text.trim() === "") return null;
  const value = Number(text);
  return Number.isInteger(value) && value >= 1 && value <= MAX_INSTANCES_LIMIT ? value : null;
}
