// What the notifications menu lists, computed from the store on each render.
import { UNREADABLE_SECRETS_TITLE } from "../store/secretsNotice";
import type { Agent, Task } from "../store/types";

export type NotificationTone = "info" | "warning" | "danger";

interface NotificationItem {
  key: string;
  tone: NotificationTone;
  title: string;
  body: string;
}

interface NotificationSummary {
  attentionCount: number;
  runningCount: number;
  badge: string | null;
  // "No workspace open." / "Nothing needs your attention." when one applies.
  notice: string | null;
  rows: NotificationItem[];
}

const MAX_TASK_ROWS = 5;
const MAX_RUNNING_ROWS = 3;

export function notification_badge(count: number): string | null {
  if (count <= 0) return null;
  return count > 9 ? "9+" : String(count);
}

export function summarize_notifications(input: {
  hasProject: boolean;
  agents: Pick<Agent, "id" | "name" | "status" | "errorState" | "currentTask">[];
  tasks: Pick<Task, "id" | "title" | "status" | "errorOutput">[];
  // Why the provider accounts' secrets could not be read, when they could not, or that typed
  // values wait for the keyring; with its title (by default that of the unread secrets).
  secretsNotice?: string | null;
  secretsNoticeTitle?: string;
}): NotificationSummary {
  const failed = input.agents.filter((agent) => agent.status === "failed");
  const running = input.agents.filter((agent) => agent.status === "running");
  const attentionTasks = input.tasks.filter((task) => task.status === "Blocked" || task.status === "Failed");
  const secrets = input.secretsNotice ? [input.secretsNotice] : [];
  const attentionCount = failed.length + attentionTasks.length + secrets.length;

  let notice: string | null = null;
  if (!input.hasProject) notice = "No workspace open.";
  else if (attentionCount === 0 && running.length === 0) notice = "Nothing needs your attention.";

  const rows: NotificationItem[] = [
    ...secrets.map((body) => ({ key: "provider-secrets", tone: "warning" as const, title: input.secretsNoticeTitle ?? UNREADABLE_SECRETS_TITLE, body })),
    ...failed.map((agent) => ({
      key: `agent-failed-${agent.id}`,
      tone: "danger" as const,
      title: `${agent.name} failed`,
      body: agent.errorState || "Agent stopped unexpectedly.",
    })),
    ...attentionTasks.slice(0, MAX_TASK_ROWS).map((task) =>
      task.status === "Failed"
        ? { key: `task-${task.id}`, tone: "danger" as const, title: task.title, body: task.errorOutput || "Task failed." }
        : { key: `task-${task.id}`, tone: "warning" as const, title: task.title, body: "Task is blocked on a dependency." },
    ),
    ...running.slice(0, MAX_RUNNING_ROWS).map((agent) => ({
      key: `agent-running-${agent.id}`,
      tone: "info" as const,
      title: `${agent.name} running`,
      body: agent.currentTask ? `Working on ${String(agent.currentTask)}` : "Active session.",
    })),
  ];

  return { attentionCount, runningCount: running.length, badge: notification_badge(attentionCount), notice, rows };
}
