import { describe, expect, it } from "vitest";

import { notification_badge, summarize_notifications } from "./notifications";

type AgentIn = Parameters<typeof summarize_notifications>[0]["agents"][number];
type TaskIn = Parameters<typeof summarize_notifications>[0]["tasks"][number];

const agent = (id: string, status: string, fields: Partial<AgentIn> = {}): AgentIn =>
  ({ id, name: id, status, ...fields }) as AgentIn;
const task = (id: string, status: string, fields: Partial<TaskIn> = {}): TaskIn => ({ id, title: `T ${id}`, status, ...fields });

describe("notification counts", () => {
  it("counts failed agents and blocked or failed tasks, not running agents", () => {
    const summary = summarize_notifications({
      hasProject: true,
      agents: [agent("f", "failed"), agent("r", "running"), agent("i", "idle")],
      tasks: [task("1", "Blocked"), task("2", "Failed"), task("3", "Running"), task("4", "Complete")],
    });
    expect(summary.attentionCount).toBe(3);
    expect(summary.runningCount).toBe(1);
    expect(summary.badge).toBe("3");
    expect(summary.notice).toBeNull();
  });

  it("puts the keyring's notice first and counts it", () => {
    const summary = summarize_notifications({
      hasProject: false,
      agents: [agent("f", "failed")],
      tasks: [],
      secretsNotice: "The keyring did not answer within 5 s.",
    });
    expect(summary.attentionCount).toBe(2);
    expect(summary.rows[0]).toEqual({
      key: "provider-secrets",
      tone: "warning",
      title: "Provider account secrets not loaded",
      body: "The keyring did not answer within 5 s.",
    });
  });

  it("gives the keyring's notice the title it comes with", () => {
    const summary = summarize_notifications({
      hasProject: true,
      agents: [],
      tasks: [],
      secretsNotice: "Values typed into provider accounts are not in the keyring yet.",
      secretsNoticeTitle: "Provider account values not saved yet",
    });
    expect(summary.rows[0].title).toBe("Provider account values not saved yet");
    expect(summary.badge).toBe("1");
  });

  it.each([
    [0, null],
    [1, "1"],
    [9, "9"],
    [10, "9+"],
    [12, "9+"],
  ])("badge for %i is %j", (count, badge) => {
    expect(notification_badge(count)).toBe(badge);
  });

  it("lists failed agents, the first five attention tasks and the first three running agents, in that order", () => {
    const summary = summarize_notifications({
      hasProject: true,
      agents: [
        agent("r1", "running", { currentTask: "build" }),
        agent("f1", "failed", { errorState: "crashed" }),
        agent("r2", "running"),
        agent("r3", "running"),
        agent("r4", "running"),
        agent("f2", "failed"),
      ],
      tasks: [
        task("1", "Blocked"),
        task("2", "Failed", { errorOutput: "exit 1" }),
        task("3", "Failed"),
        task("4", "Blocked"),
        task("5", "Blocked"),
        task("6", "Blocked"),
        task("7", "Blocked"),
      ],
    });
    expect(summary.attentionCount).toBe(9);
    expect(summary.rows.map(({ tone, title, body }) => [tone, title, body])).toEqual([
      ["danger", "f1 failed", "crashed"],
      ["danger", "f2 failed", "Agent stopped unexpectedly."],
      ["warning", "T 1", "Task is blocked on a dependency."],
      ["danger", "T 2", "exit 1"],
      ["danger", "T 3", "Task failed."],
      ["warning", "T 4", "Task is blocked on a dependency."],
      ["warning", "T 5", "Task is blocked on a dependency."],
      ["info", "r1 running", "Working on build"],
      ["info", "r2 running", "Active session."],
      ["info", "r3 running", "Active session."],
    ]);
  });

  it("seven blocked tasks list five while the count says seven, also without a project", () => {
    const tasks = Array.from({ length: 7 }, (_, i) => task(String(i), "Blocked"));
    const summary = summarize_notifications({ hasProject: false, agents: [], tasks });
    expect(summary.attentionCount).toBe(7);
    expect(summary.rows).toHaveLength(5);
    expect(summary.notice).toBe("No workspace open.");
  });

  it("says nothing needs attention only with a project, no attention items and no running agent", () => {
    const quiet = { hasProject: true, agents: [agent("i", "idle")], tasks: [task("1", "Ready")] };
    expect(summarize_notifications(quiet).notice).toBe("Nothing needs your attention.");
    expect(summarize_notifications({ ...quiet, agents: [agent("r", "running")] }).notice).toBeNull();
    expect(summarize_notifications({ hasProject: false, agents: [], tasks: [] }).notice).toBe("No workspace open.");
  });
});
