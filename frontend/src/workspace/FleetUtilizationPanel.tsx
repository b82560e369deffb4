// Display only: running agents against the configured ceiling, task counts and account quotas.
import { UiBadge } from "../ui";
import { useWorkspaceStore } from "../store/workspaceStore";
import { account_quotas, fleet_counts } from "./fleet";

export function FleetUtilizationPanel() {
  const agents = useWorkspaceStore((s) => s.agents);
  const tasks = useWorkspaceStore((s) => s.tasks);
  const maxParallelAgents = useWorkspaceStore((s) => s.settings.maxParallelAgents);
  const accounts = useWorkspaceStore((s) => s.settings.providerAccounts);
  const counts = fleet_counts(agents, tasks);
  const quotas = account_quotas(accounts);
  const figures: Array<[number, string]> = [
    [counts.running, " running"],
    [counts.queued, " queued"],
    [counts.completed, " completed"],
    [counts.failed, " failed"],
  ];

  return (
    <div className="thin-scrollbar flex h-full min-w-0 flex-col gap-1 overflow-y-auto px-3 py-2">
      <div className="flex items-center justify-between gap-2">
        <h2 className="m-0 text-[11px] font-semibold uppercase tracking-[0.08em] text-zinc-400">Fleet Utilization</h2>
        <UiBadge>
          {counts.running} / {maxParallelAgents}
        </UiBadge>
      </div>
      <div className="flex flex-wrap gap-x-2.5 text-[11px] text-zinc-400">
        {figures.map(([value, word]) => (
          <span key={word} className="whitespace-nowrap">
            <span className="font-semibold text-zinc-100">{value}</span>
            {word}
          </span>
        ))}
      </div>
      {quotas.length > 0 && (
        <div className="grid grid-cols-2 gap-x-3 gap-y-0.5 text-[11px]">
          {quotas.map((q) => (
            <span key={q.id} className="flex min-w-0 items-center justify-between gap-1.5">
              <span className="truncate text-zinc-300" title={q.label}>
                {q.label}
              </span>
              <span className="shrink-0 whitespace-nowrap">
                <UiBadge tone={q.provider === "codex" ? "blue" : "amber"}>{q.text}</UiBadge>
              </span>
            </span>
          ))}
        </div>
      )}
    </div>
  );
}
