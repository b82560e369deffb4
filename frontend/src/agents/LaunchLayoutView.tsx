// The "layout" view, shown right after a project opens: the user shapes the roster (one agent
// per terminal) and launches the workspace. The roster is derived from the store on every render.
import clsx from "clsx";
import { AlertTriangle, Plus, Rocket, X } from "lucide-react";
import type { ReactNode } from "react";

import { MCP_FAILED_TEXT, mcp_failure_lines, useMcpInstall } from "../store/mcpInstall";
import { useWorkspaceStore } from "../store/workspaceStore";
import type { Agent } from "../store/types";
import type { AgentCliType } from "../store/agentKinds";
import { UiIconButton } from "../ui";
import {
  agent_cli_catalogue,
  build_roster,
  layout_presets,
  make_roster_agent,
  roster_chips,
  roster_ready_text,
} from "./roster";

const EMPTY: Agent[] = [];

export function LaunchLayoutView() {
  const project = useWorkspaceStore((s) => s.project);
  const layoutCount = useWorkspaceStore((s) => s.layoutCount);
  const agents = useWorkspaceStore((s) => s.agents);
  const setView = useWorkspaceStore((s) => s.setView);
  const mcpFailure = useMcpInstall((s) => (project ? s.failures[project.path] : undefined));

  const roster = project ? build_roster(project.id, layoutCount, agents) : EMPTY;

  const apply = (next: Agent[]) => {
    if (!project) return;
    const state = useWorkspaceStore.getState();
    state.setLayoutCount(next.length);
    state.setAgents(next);
  };
  const withSlot = (slot: number, kind: AgentCliType) =>
    roster.map((agent, i) => (i === slot && project ? make_roster_agent(project.id, i, kind, agent) : agent));

  const applyPreset = (count: number) => project && apply(build_roster(project.id, count, agents));
  const applyKindToAll = (kind: AgentCliType) =>
    project && apply(roster.map((agent, i) => make_roster_agent(project.id, i, kind, agent)));
  const setCommand = (slot: number, command: string) =>
    apply(roster.map((agent, i) => (i === slot ? { ...agent, command } : agent)));
  const addAgent = () =>
    project &&
    apply([...roster, make_roster_agent(project.id, roster.length, roster[roster.length - 1]?.cliType ?? "codex")]);
  const removeAgent = (slot: number) => roster.length > 1 && apply(roster.filter((_, i) => i !== slot));

  const launch = () => {
    if (!project || roster.length === 0) return;
    const state = useWorkspaceStore.getState();
    state.setAgents(roster);
    state.bootstrapWorkspace(project.id, roster.length, project.path);
    state.setView("workspace");
  };

  return (
    <div className="thin-scrollbar h-full w-full overflow-y-auto bg-[#0a0a0b]">
      <div className="mx-auto flex min-h-full w-full max-w-5xl flex-col px-8 py-10">
        <button
          type="button"
          onClick={() => setView("open")}
          className="inline-flex w-fit items-center gap-1.5 rounded-md px-2 py-1 text-[12.5px] font-medium text-white/55 transition-colors hover:bg-white/[0.05] hover:text-white"
        >
          ← Back
        </button>

        <h1 className="mb-0 mt-4 text-[28px] font-black tracking-tight text-white">
          Build your <span className="text-accent">roster</span>
        </h1>
        <p className="mt-2 text-[13px] text-white/55">
          Pick a preset or customize individual agents. This is the team that will ship your code.
        </p>

        {mcpFailure !== undefined && (
          <div
            data-testid="mcp-install-warning"
            className="mt-5 flex items-start gap-2 rounded-xl border border-amber-400/30 bg-amber-400/10 px-4 py-3 text-[12.5px] text-amber-100"
          >
            <AlertTriangle size={14} className="mt-0.5 shrink-0" aria-hidden="true" />
            <div className="min-w-0">
              <div className="font-semibold">{MCP_FAILED_TEXT}</div>
              <pre className="mt-1.5 whitespace-pre-wrap break-words font-mono text-[11.5px] text-amber-100/80">
                {mcp_failure_lines(mcpFailure)}
              </pre>
            </div>
          </div>
        )}

        <SectionLabel>Quick Presets</SectionLabel>
        <div className="flex flex-wrap gap-2">
          {layout_presets.map((preset) => (
            <ChoiceButton
              key={preset.id}
              title={preset.description}
              pressed={layoutCount === preset.count}
              onClick={() => applyPreset(preset.count)}
            >
              <span>{preset.label}</span>
              <span className="font-mono text-[11px] text-white/45">{preset.count}</span>
            </ChoiceButton>
          ))}
        </div>

        <SectionLabel>CLI Agent for All</SectionLabel>
        <div className="flex flex-wrap gap-2">
          {agent_cli_catalogue.map((tool) => (
            <ChoiceButton
              key={tool.id}
              title={tool.description}
              pressed={roster.length > 0 && roster.every((agent) => agent.cliType === tool.id)}
              onClick={() => applyKindToAll(tool.id)}
            >
              {tool.name}
            </ChoiceButton>
          ))}
        </div>

        <div className="mt-8 flex flex-wrap gap-2" aria-label="Roster summary">
          {roster_chips(roster).map((chip) => (
            <span
              key={chip}
              className="rounded-full border border-white/[0.08] bg-white/[0.03] px-2.5 py-1 text-[11px] font-semibold text-white/70"
            >
              {chip}
            </span>
          ))}
        </div>

        <ol className="mt-4 grid grid-cols-1 gap-3 p-0 md:grid-cols-2">
          {roster.map((agent, slot) => (
            <RosterCard
              key={slot}
              agent={agent}
              slot={slot}
              canRemove={roster.length > 1}
              onKind={(kind) => apply(withSlot(slot, kind))}
              onCommand={(command) => setCommand(slot, command)}
              onRemove={() => removeAgent(slot)}
            />
          ))}
        </ol>

        <button
          type="button"
          onClick={addAgent}
          className="mt-3 inline-flex h-10 items-center justify-center gap-2 rounded-xl border border-dashed border-white/[0.12] text-[13px] font-semibold text-white/60 transition-colors hover:border-accent/50 hover:text-white"
        >
          <Plus size={14} aria-hidden="true" />
          Add Agent
        </button>

        <div className="mt-8 flex items-center justify-between gap-4 border-t border-white/[0.06] pt-5">
          <span className="text-[12px] text-white/50">{roster_ready_text(roster.length)}</span>
          <button
            type="button"
            onClick={launch}
            disabled={roster.length === 0}
            className="inline-flex h-10 items-center gap-2 rounded-lg bg-accent px-5 text-[13px] font-semibold text-white transition-colors hover:bg-blue-500/90 disabled:cursor-not-allowed disabled:opacity-50"
          >
            <Rocket size={15} aria-hidden="true" />
            Launch
          </button>
        </div>
      </div>
    </div>
  );
}

function SectionLabel({ children }: { children: string }) {
  return <h2 className="mb-3 mt-8 text-[10.5px] font-bold uppercase tracking-[0.14em] text-white/45">{children}</h2>;
}

function ChoiceButton({
  pressed,
  title,
  onClick,
  children,
}: {
  pressed: boolean;
  title?: string;
  onClick(): void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={title}
      aria-pressed={pressed}
      onClick={onClick}
      className={clsx(
        "inline-flex h-8 items-center gap-2 rounded-lg border px-3 text-[12.5px] font-semibold transition-colors",
        pressed
          ? "border-accent/60 bg-accent/15 text-white"
          : "border-white/[0.08] bg-white/[0.02] text-white/70 hover:border-white/20 hover:text-white",
      )}
    >
      {children}
    </button>
  );
}

function RosterCard({
  agent,
  slot,
  canRemove,
  onKind,
  onCommand,
  onRemove,
}: {
  agent: Agent;
  slot: number;
  canRemove: boolean;
  onKind(kind: AgentCliType): void;
  onCommand(command: string): void;
  onRemove(): void;
}) {
  return (
    <li data-slot={slot} className="list-none rounded-xl border border-white/[0.08] bg-white/[0.02] p-4">
      <div className="flex items-center gap-2">
        <span className="text-[12px] font-bold uppercase tracking-[0.1em] text-white/50">Terminal {slot + 1}</span>
        <span className="rounded-full border border-accent/30 bg-accent/10 px-2 py-0.5 text-[10.5px] font-semibold text-accent">
          {agent.role}
        </span>
        <span className="min-w-0 flex-1 truncate text-right text-[13px] font-semibold text-white" data-agent-name>
          {agent.name}
        </span>
        <UiIconButton onClick={onRemove} disabled={!canRemove} label={canRemove ? "Remove agent" : "Need at least one agent"}>
          <X size={13} aria-hidden="true" />
        </UiIconButton>
      </div>
      <div className="mt-3 flex flex-wrap gap-1.5">
        {agent_cli_catalogue.map((tool) => (
          <button
            key={tool.id}
            type="button"
            aria-pressed={agent.cliType === tool.id}
            onClick={() => onKind(tool.id)}
            className={clsx(
              "h-7 rounded-md border px-2.5 text-[11.5px] font-semibold transition-colors",
              agent.cliType === tool.id
                ? "border-accent/60 bg-accent/15 text-white"
                : "border-white/[0.08] text-white/60 hover:border-white/20 hover:text-white",
            )}
          >
            {tool.name}
          </button>
        ))}
      </div>
      {agent.cliType === "custom" && (
        <input
          type="text"
          value={agent.command}
          onChange={(e) => onCommand(e.target.value)}
          placeholder="my-cli --flag"
          spellCheck={false}
          aria-label={`Command of terminal ${slot + 1}`}
          className="mt-3 h-8 w-full rounded-md border border-white/[0.10] bg-black/30 px-2.5 font-mono text-[12px] text-white placeholder:text-white/30 focus:border-accent/60 focus:outline-none"
        />
      )}
    </li>
  );
}
