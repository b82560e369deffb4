// The figures of the fleet panel: agent and task counts, and the quota of the tracked accounts.
import type { Agent, ProviderAccount, Task } from "../store/types";

interface FleetCounts {
  running: number;
  queued: number;
  completed: number;
  failed: number;
}

export function fleet_counts(agents: Agent[], tasks: Task[]): FleetCounts {
  const tasksWith = (status: string) => tasks.filter((t) => t.status === status).length;
  return {
    running: agents.filter((a) => a.status === "running").length,
    queued: tasksWith("Ready"),
    completed: tasksWith("Complete"),
    failed: tasksWith("Failed"),
  };
}

interface AccountQuota {
  id: string;
  label: string;
  provider: "codex" | "claude";
  text: string;
}

const SHOWN_ACCOUNTS = 4;

export function account_quotas(accounts: ProviderAccount[]): AccountQuota[] {
  return accounts
    .filter((a) => a.enabled && (a.provider === "codex" || a.provider === "claude"))
    .slice(0, SHOWN_ACCOUNTS)
    .map((a) => ({
      id: a.id,
      label: a.label,
      provider: a.provider,
      text: a.usageLimit > 0 ? `${Math.max(0, a.usageLimit - a.usageUsed)} left` : "untracked",
    }));
}
