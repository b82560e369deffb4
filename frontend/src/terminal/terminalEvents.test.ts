import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { MAX_OUTPUT_CHARS, trim_terminal_output } from "../store/terminalOutput";
import type { Agent, Pane, WorkspaceHistoryEntry } from "../store/types";
import { LINE_FEED_UNITS } from "./outputUnits";
import { LIVE, type OutputSource } from "./paneOutput";
import {
  beyond_splice,
  create_terminal_event_router,
  find_pane,
  OUTPUT_TAIL_CHARS,
  type TerminalOutputPayload,
  type TerminalRouterState,
} from "./terminalEvents";

const pane = (id: string, fields: Partial<Pane> = {}): Pane => ({
  id, workspaceId: "main", tabId: "main-build", title: id, cwd: "/p", shell: "", status: "idle", ...fields,
});
const agent = (id: string, fields: Partial<Agent> = {}): Agent => ({
  id, projectId: "p", name: id, role: "", cliType: "codex", command: "codex", commandTemplate: "", systemPrompt: "",
  maxInstances: 1, autoApprove: false, enabled: true, status: "running", ...fields,
});
const historyEntry = (panes: Pane[], agents: Agent[] = []): WorkspaceHistoryEntry => ({
  project: { id: "old", name: "old", path: "/old", framework: "", packageManager: "", createdAt: "", updatedAt: "", lastOpenedAt: "" },
  summary: { path: "/old", name: "old", isGitRepo: false, framework: "", packageManager: "", languages: [], scripts: {},
    testCommands: [], buildCommands: [], importantFiles: [], importantDirectories: [] },
  panes,
  agents,
});

// A tiny stand-in for the store: records the calls and applies pane and agent patches like it does.
function fake_store(initial: { panes?: Pane[]; agents?: Agent[]; history?: WorkspaceHistoryEntry[] }) {
  const calls: Array<[string, ...unknown[]]> = [];
  const patch = <T extends { id: string }>(list: T[], id: string, fields: Partial<T>) =>
    list.map((item) => {
      if (item.id !== id) return item;
      const next: Record<string, unknown> = { ...item, ...fields };
      for (const [key, value] of Object.entries(fields)) if (value === undefined) delete next[key];
      return next as T;
    });
  const state: TerminalRouterState = {
    panes: initial.panes ?? [],
    agents: initial.agents ?? [],
    workspaceHistory: initial.history ?? [],
    appendTerminalOutput: (paneId, text) => calls.push(["append", paneId, text]),
    assignPane: (paneId, fields) => {
      calls.push(["assignPane", paneId, fields]);
      state.panes = patch(state.panes, paneId, fields);
      state.workspaceHistory = state.workspaceHistory.map((e) => ({ ...e, panes: e.panes && patch(e.panes, paneId, fields) }));
    },
    updateAgent: (agentId, fields) => {
      calls.push(["updateAgent", agentId, fields]);
      state.agents = patch(state.agents, agentId, fields);
    },
  };
  return { state, calls };
}

type Sniff = (kind: string, text: string) => string | null;

function setup(
  initial: Parameters<typeof fake_store>[0],
  sniff = vi.fn<Sniff>(() => null),
  shown: Set<string> = new Set(),
) {
  const store = fake_store(initial);
  const killProcess = vi.fn(() => Promise.reject("no such pane"));
  const acknowledge = vi.fn<(paneId: string, processId: number | undefined, chars: number) => void>();
  const emulated: Array<[string, string, OutputSource]> = [];
  const sizes: Array<[string, number, number]> = [];
  const router = create_terminal_event_router({
    getState: () => store.state,
    killProcess,
    sniffSessionId: sniff,
    shownInView: (paneId) => shown.has(paneId),
    acknowledge,
    ptySize: (paneId, cols, rows) => sizes.push([paneId, cols, rows]),
    toEmulator: (paneId, text, source) => emulated.push([paneId, text, source]),
  });
  cleanups.push(() => router.dispose());
  return { ...store, router, killProcess, acknowledge, sniff, emulated, sizes };
}

const cleanups: Array<() => void> = [];
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanups.splice(0).forEach((f) => f());
  vi.useRealTimers();
});

describe("terminal output", () => {
  it("hands each chunk to its pane's view at once and batches it for the store after 1,000 ms", () => {
    const t = setup({ panes: [pane("a"), pane("b")] });
    t.router.onOutput({ paneId: "a", data: "one " });
    vi.advanceTimersByTime(20);
    t.router.onOutput({ paneId: "b", data: "B" });
    t.router.onOutput({ paneId: "a", data: "two" });
    expect(t.emulated).toEqual([["a", "one ", LIVE], ["b", "B", LIVE], ["a", "two", LIVE]]);
    t.router.onOutput({ paneId: "a", data: " three" });
    expect(t.emulated.at(-1)).toEqual(["a", " three", LIVE]);
    vi.advanceTimersByTime(1000 - 20 - 1);
    expect(t.calls).toEqual([]);
    vi.advanceTimersByTime(1);
    // The timer started by the first chunk carries everything gathered since, per pane in order.
    expect(t.calls).toEqual([["append", "a", "one two three"], ["append", "b", "B"]]);
    vi.advanceTimersByTime(5000);
    expect(t.calls).toHaveLength(2);
  });

  it("stores output of a pane that belongs to a workspace in the history", () => {
    const t = setup({ panes: [], history: [historyEntry([pane("h")])] });
    t.router.onOutput({ paneId: "h", data: "x" });
    vi.advanceTimersByTime(1000);
    expect(t.calls).toEqual([["append", "h", "x"]]);
    expect(t.killProcess).not.toHaveBeenCalled();
  });

  it("kills the process of an unknown pane on every chunk and never stores or shows its output", async () => {
    const t = setup({ panes: [pane("a")] });
    t.router.onOutput({ paneId: "ghost", data: "1" });
    t.router.onOutput({ paneId: "ghost", data: "2" });
    expect(t.killProcess.mock.calls).toEqual([["ghost"], ["ghost"]]);
    await vi.advanceTimersByTimeAsync(2000); // the rejected kill is swallowed
    expect(t.emulated).toEqual([]);
    expect(t.calls).toEqual([]);
  });

  // A page that is loaded again hears the panes that ran on before its boot read restores them.
  it("holds every event until settled, then routes them in order, each pane's output from where its kept output ends", () => {
    const store = fake_store({ panes: [] });
    const killProcess = vi.fn(() => Promise.resolve());
    const acknowledge = vi.fn();
    const emulated: Array<[string, string]> = [];
    const router = create_terminal_event_router({
      getState: () => store.state,
      killProcess,
      sniffSessionId: () => null,
      acknowledge,
      holdUntilSettled: true,
      toEmulator: (paneId, text) => emulated.push([paneId, text]),
    });
    cleanups.push(() => router.dispose());
    // Kept output of process 3 ends at 10: "abcdefghij".
    router.onOutput({ paneId: "early", data: "ghij", processId: 3, outputEnd: 10 });
    router.onOutput({ paneId: "early", data: "klm", processId: 3, outputEnd: 13 });
    router.onOutput({ paneId: "stranger", data: "x", processId: 4, outputEnd: 1 });
    router.onStatus({ paneId: "early", processId: 3, status: "exited", message: null });
    expect([killProcess.mock.calls, acknowledge.mock.calls, emulated]).toEqual([[], [], []]);

    // The restored workspace knows the pane, and the page has taken its kept output.
    store.state.panes = [pane("early", { status: "running", processId: 3 })];
    router.settle(new Map([["early", { processId: 3, outputEnd: 10 }]]));
    expect(emulated).toEqual([["early", "klm"], ["early", "\r\n[terminal exited]\r\n"]]);
    // What the kept output held is taken, the rest as it is routed.
    expect(acknowledge.mock.calls).toEqual([["early", 3, 4], ["early", 3, 3]]);
    expect(killProcess.mock.calls).toEqual([["stranger"]]);
    router.onOutput({ paneId: "early", data: "n", processId: 3, outputEnd: 14 });
    expect(emulated.at(-1)).toEqual(["early", "n"]);
  });

  it("cuts a chunk at the end of the kept output of the same process only", () => {
    const splice = { processId: 3, outputEnd: 10 };
    const cases: Array<[TerminalOutputPayload, string]> = [
      [{ paneId: "a", data: "abcd", processId: 3, outputEnd: 8 }, ""],
      [{ paneId: "a", data: "abcd", processId: 3, outputEnd: 10 }, ""],
      [{ paneId: "a", data: "abcd", processId: 3, outputEnd: 12 }, "cd"],
      [{ paneId: "a", data: "abcd", processId: 3, outputEnd: 14 }, "abcd"],
      [{ paneId: "a", data: "abcd", processId: 4, outputEnd: 4 }, "abcd"],
      [{ paneId: "a", data: "abcd", processId: 3 }, "abcd"],
    ];
    for (const [payload, expected] of cases) expect(beyond_splice(payload, splice), JSON.stringify(payload)).toBe(expected);
    expect(beyond_splice({ paneId: "a", data: "abcd", processId: 3, outputEnd: 2 }, undefined)).toBe("abcd");
  });

  // The pane's view draws an earlier process's late output, so the store keeps it too: a view
  // mounted later shows the same screen.
  it("keeps output of an earlier process of the pane as its view shows it, acknowledged at once", () => {
    const t = setup({ panes: [pane("a", { processId: 5, status: "running" }), pane("b")] }, undefined, new Set(["a"]));
    t.router.onOutput({ paneId: "a", data: "old", processId: 4 });
    t.router.onOutput({ paneId: "a", data: "new", processId: 5 });
    t.router.onOutput({ paneId: "b", data: "any", processId: 9 }); // no process known yet: taken
    vi.advanceTimersByTime(1000);
    expect(t.emulated).toEqual([["a", "old", LIVE], ["a", "new", 5], ["b", "any", LIVE]]);
    expect(t.calls).toEqual([["append", "a", "oldnew"], ["append", "b", "any"]]);
    expect(t.acknowledge.mock.calls).toEqual([["a", 4, 3], ["b", 9, 3]]); // the old one's pacing never waits for the page
  });

  // A view replays the store at once when it mounts: what is batched for the store goes in first,
  // and a process's last output comes before the line that tells its end, as on the screen.
  it("appends a pane's batched output to the store at once when asked, and before its end line", () => {
    const t = setup({ panes: [pane("a", { processId: 3, status: "running" }), pane("b")] });
    t.router.onOutput({ paneId: "a", data: "one", processId: 3 });
    t.router.onOutput({ paneId: "b", data: "other" });
    t.router.flushPane("a");
    expect(t.calls).toEqual([["append", "a", "one"]]);
    t.router.onOutput({ paneId: "a", data: "two", processId: 3 });
    t.router.onStatus({ paneId: "a", processId: 3, status: "exited", message: null });
    vi.advanceTimersByTime(1000);
    const appends = t.calls.filter(([kind]) => kind === "append");
    expect(appends).toEqual([
      ["append", "a", "one"],
      ["append", "a", "two"],
      ["append", "a", "\r\n[terminal exited]\r\n"],
      ["append", "b", "other"],
    ]);
  });

  it("drops waiting output at dispose", () => {
    const t = setup({ panes: [pane("a")] });
    t.router.onOutput({ paneId: "a", data: "x" });
    t.router.dispose();
    vi.advanceTimersByTime(2000);
    expect(t.emulated).toEqual([["a", "x", LIVE]]);
    expect(t.calls).toEqual([]);
  });
});

describe("output flow", () => {
  it("acknowledges output of panes no view shows as soon as it is batched, and leaves shown panes to their view", () => {
    const t = setup({ panes: [pane("shown"), pane("hidden")], history: [historyEntry([pane("old")])] }, undefined, new Set(["shown"]));
    t.router.onOutput({ paneId: "shown", data: "abc", processId: 1 });
    t.router.onOutput({ paneId: "hidden", data: "\u00e9\ud83d\ude00", processId: 2 });
    t.router.onOutput({ paneId: "old", data: "x\n", processId: 3 });
    t.router.onOutput({ paneId: "ghost", data: "zzz", processId: 4 }); // killed, which ends its pacing
    expect(t.acknowledge.mock.calls).toEqual([["hidden", 2, 3], ["old", 3, 2 + LINE_FEED_UNITS]]); // in output units
  });

  // Every pane's emulator parses its output at once, shown or not, so that its queries are
  // answered; only a shown pane's emulator paces its process.
  it("hands each known pane's output to its emulator at once, paced only where a view shows it", () => {
    const t = setup({ panes: [pane("shown", { processId: 1 }), pane("hidden")], history: [historyEntry([pane("old")])] }, undefined, new Set(["shown"]));
    t.router.onOutput({ paneId: "shown", data: "abc", processId: 1 });
    t.router.onOutput({ paneId: "shown", data: "late", processId: 0 }); // an earlier process's
    t.router.onOutput({ paneId: "hidden", data: "\x1b[6n", processId: 2 });
    t.router.onOutput({ paneId: "old", data: "x", processId: 3 });
    t.router.onOutput({ paneId: "ghost", data: "zzz", processId: 4 });
    t.router.onStatus({ paneId: "shown", processId: 0, status: "exited", message: null });
    t.router.onStatus({ paneId: "hidden", processId: 2, status: "failed", message: "EIO" });
    t.router.onStatus({ paneId: "ghost", processId: 4, status: "exited", message: null });
    expect(t.emulated).toEqual([
      ["shown", "abc", 1],
      ["shown", "late", LIVE],
      ["hidden", "\x1b[6n", LIVE],
      ["old", "x", LIVE],
      ["shown", "\r\n[terminal exited]\r\n", undefined], // every end of the pane id, also an earlier process's
      ["hidden", "\r\n[terminal failed: EIO]\r\n", undefined],
    ]);
  });

  it("keeps a flood's store batch bounded while storing the same text as without the bound", () => {
    const t = setup({ panes: [pane("a")] });
    const chunk = (i: number) => `${i}`.padEnd(65_536, "-");
    let all = "";
    for (let i = 0; i < 40; i++) {
      t.router.onOutput({ paneId: "a", data: chunk(i), processId: 1 });
      all += chunk(i);
    }
    vi.advanceTimersByTime(1000);
    const appended = t.calls.filter((c) => c[0] === "append");
    expect(appended).toHaveLength(1);
    const stored = appended[0][2] as string;
    expect(stored.length).toBeLessThanOrEqual(2 * MAX_OUTPUT_CHARS);
    expect(trim_terminal_output([stored])).toEqual(trim_terminal_output([all]));
  });
});

describe("agent session ids", () => {
  const id1 = "11111111-2222-3333-4444-555555555555";

  it("searches the pane's last 16,384 characters and updates the agent when the id is new", () => {
    const sniff = vi.fn<Sniff>((_kind, text) => (text.includes("session") ? id1 : null));
    const t = setup({ panes: [pane("a", { agentId: "ag" })], agents: [agent("ag", { cliType: "claude" })] }, sniff);
    t.router.onOutput({ paneId: "a", data: "x".repeat(OUTPUT_TAIL_CHARS) });
    t.router.onOutput({ paneId: "a", data: "session " });
    const [kind, tail] = sniff.mock.calls.at(-1)!;
    expect(kind).toBe("claude");
    expect(tail).toHaveLength(OUTPUT_TAIL_CHARS);
    expect(tail.endsWith("xsession ")).toBe(true);
    expect(t.calls).toEqual([["updateAgent", "ag", { sessionId: id1 }]]);
    t.router.onOutput({ paneId: "a", data: "more" }); // same id again: no update
    expect(t.calls).toHaveLength(1);
  });

  it("finds the agent of a history workspace and skips panes without an agent", () => {
    const sniff = vi.fn<Sniff>(() => id1);
    const t = setup({ panes: [pane("plain")], history: [historyEntry([pane("h", { agentId: "old-ag" })], [agent("old-ag")])] }, sniff);
    t.router.onOutput({ paneId: "plain", data: "x" });
    expect(sniff).not.toHaveBeenCalled();
    t.router.onOutput({ paneId: "h", data: "x" });
    expect(t.calls).toEqual([["updateAgent", "old-ag", { sessionId: id1 }]]);
  });
});

describe("terminal status", () => {
  it("marks a pane running with its process number", () => {
    const t = setup({ panes: [pane("a")] });
    t.router.onStatus({ paneId: "a", processId: 7, status: "running", message: null });
    expect(t.calls).toEqual([["assignPane", "a", { processId: 7, status: "running" }]]);
    expect(t.emulated).toEqual([]);
  });

  it("tells the terminal's size of every start, also of a pane whose record holds an earlier process", () => {
    const t = setup({ panes: [pane("a", { processId: 3, status: "running" })] });
    t.router.onStatus({ paneId: "a", processId: 9, status: "running", message: null, cols: 132, rows: 43 });
    t.router.onStatus({ paneId: "ghost", processId: 10, status: "running", message: null, cols: 80, rows: 24 });
    expect(t.sizes).toEqual([["a", 132, 43]]);
  });

  it.each([
    ["exited", null, "exited", "\r\n[terminal exited]\r\n", { status: "idle", assignedTerminalPane: undefined }],
    ["failed", "boom", "failed", "\r\n[terminal failed: boom]\r\n", { status: "failed", errorState: "boom" }],
    ["failed", null, "failed", "\r\n[terminal failed]\r\n", { status: "failed", errorState: "Terminal process failed" }],
    ["failed", "", "failed", "\r\n[terminal failed]\r\n", { status: "failed", errorState: "" }],
    ["stopped", "odd", "exited", "\r\n[terminal stopped: odd]\r\n", { status: "idle", assignedTerminalPane: undefined }],
  ])("%s with message %j ends the pane, writes the status line at once and updates the agent", (status, message, paneStatus, line, agentPatch) => {
    const t = setup({ panes: [pane("a", { agentId: "ag", processId: 3, status: "running" })], agents: [agent("ag", { assignedTerminalPane: "a" })] });
    t.router.onOutput({ paneId: "a", data: "before" });
    t.router.onStatus({ paneId: "a", processId: 3, status, message });
    // Output that was waiting lands first, as the pane's view draws it.
    expect(t.calls).toEqual([
      ["assignPane", "a", { status: paneStatus, processId: undefined }],
      ["append", "a", "before"],
      ["append", "a", line],
      ["updateAgent", "ag", agentPatch],
    ]);
    expect(t.state.panes[0]).not.toHaveProperty("processId");
    // The back-end ends a process as exited or failed; those lines reach the view as they come.
    const ends = status === "exited" || status === "failed" ? [["a", line, undefined]] : [];
    expect(t.emulated).toEqual([["a", "before", LIVE], ...ends]);
    vi.advanceTimersByTime(1000);
    expect(t.calls).toHaveLength(4);
  });

  it("ignores a late event of an earlier process and events of unknown panes", () => {
    const t = setup({ panes: [pane("a", { processId: 5, status: "running" })] });
    t.router.onStatus({ paneId: "a", processId: 4, status: "exited", message: null });
    t.router.onStatus({ paneId: "a", processId: 4, status: "running", message: null });
    t.router.onStatus({ paneId: "ghost", processId: 1, status: "failed", message: "x" });
    expect(t.calls).toEqual([]);
    // The view shows every end of the pane id, also an earlier process's; never an unknown pane's.
    expect(t.emulated).toEqual([["a", "\r\n[terminal exited]\r\n", undefined]]);
  });

  it("lets a pane without a process number take any event, also in a history workspace", () => {
    const t = setup({ panes: [], history: [historyEntry([pane("h", { status: "exited" })])] });
    t.router.onStatus({ paneId: "h", processId: 9, status: "running", message: null });
    expect(find_pane(t.state, "h")).toMatchObject({ processId: 9, status: "running" });
    // The first process's late end is now stale.
    t.router.onStatus({ paneId: "h", processId: 8, status: "exited", message: null });
    expect(find_pane(t.state, "h")).toMatchObject({ processId: 9, status: "running" });
  });
});
