import { beforeEach, describe, expect, it } from "vitest";

import type { LivePane, TerminalSize } from "../lib/commands";
import { useTerminalOutputStore } from "../store/terminalOutput";
import type { WorkspaceDocument } from "../store/types";
import { initial_workspace_fields, useWorkspaceStore } from "../store/workspaceStore";
import { agent, pane, project, summary } from "../testing/testFixtures";
import { plan_reattach, reattach_live_panes } from "./paneReattach";
import { create_terminal_event_router } from "./terminalEvents";

const live = (paneId: string, processId: number, output = "", outputEnd = output.length): LivePane => ({
  paneId, processId, cols: 97, rows: 41, output, outputEnd,
});

// The stored document as a page that loads finds it: every pane saved as not running.
function restore(): void {
  const other = project("p2", "other");
  const doc: WorkspaceDocument = {
    project: project("p1"),
    panes: [pane("shown", { status: "running", processId: 7 }), pane("agent-pane", { agentId: "a1", status: "running", processId: 8 }), pane("gone")],
    agents: [agent("a1", { status: "running", assignedTerminalPane: "agent-pane" })],
    workspaceHistory: [{ project: other, summary: summary("other"), panes: [pane("unshown", { status: "running", processId: 9 })] }],
  };
  useWorkspaceStore.setState(initial_workspace_fields());
  useTerminalOutputStore.setState({ terminalOutput: {} });
  useWorkspaceStore.getState().hydratePersistedWorkspace(doc);
}

function setup(answer: () => Promise<LivePane[]>) {
  restore();
  const killed: string[] = [];
  const emulated: Array<[string, string]> = [];
  const made: string[] = [];
  const sizes = new Map<string, TerminalSize>();
  const router = create_terminal_event_router({
    getState: () => useWorkspaceStore.getState(),
    killProcess: async (paneId) => killed.push(paneId),
    sniffSessionId: () => null,
    acknowledge: () => {},
    holdUntilSettled: true,
    toEmulator: (paneId, text) => emulated.push([paneId, text]),
  });
  const run = () =>
    reattach_live_panes({
      listLivePanes: answer,
      getState: () => useWorkspaceStore.getState(),
      killProcess: async (paneId) => killed.push(paneId),
      ptySizes: sizes,
      settle: router.settle,
      ensureEmulator: (paneId) => made.push(paneId),
    });
  return { router, run, killed, emulated, made, sizes };
}

const statuses = () => {
  const state = useWorkspaceStore.getState();
  const all = [...state.panes, ...state.workspaceHistory.flatMap((entry) => entry.panes ?? [])];
  return Object.fromEntries(all.map((p) => [p.id, [p.status, p.processId]]));
};

beforeEach(() => restore());

describe("taking up the panes that run on at a page load", () => {
  it("restores the stored panes as not running, so only the back-end's answer makes them running", () => {
    expect(statuses()).toEqual({ shown: ["idle", undefined], "agent-pane": ["idle", undefined], gone: ["idle", undefined], unshown: ["idle", undefined] });
  });

  it("plans the known panes of every workspace for taking up and the others for ending", () => {
    const state = useWorkspaceStore.getState();
    const plan = plan_reattach(state, [live("unshown", 9), live("stranger", 12), live("shown", 7)]);
    expect(plan.attach.map(({ live: one, pane: p }) => [one.paneId, p.id])).toEqual([["unshown", "unshown"], ["shown", "shown"]]);
    expect(plan.end).toEqual(["stranger"]);
  });

  it("marks each live pane running with its process, keeps its output and size, makes its emulator and ends the stranger", async () => {
    const t = setup(async () => [live("shown", 21, "shown before\r\n"), live("agent-pane", 22), live("unshown", 23, "unseen before"), live("stranger", 24)]);
    expect(await t.run()).toBe(3);
    expect(statuses()).toEqual({ shown: ["running", 21], "agent-pane": ["running", 22], gone: ["idle", undefined], unshown: ["running", 23] });
    expect(useWorkspaceStore.getState().agents[0]).toMatchObject({ status: "running", assignedTerminalPane: "agent-pane" });
    expect(useTerminalOutputStore.getState().terminalOutput).toEqual({ shown: ["shown before\r\n"], unshown: ["unseen before"] });
    expect(t.sizes.get("unshown")).toEqual({ cols: 97, rows: 41 });
    expect(t.made).toEqual(["shown", "agent-pane", "unshown"]);
    expect(t.killed).toEqual(["stranger"]);
  });

  it("routes what came while the page asked after the kept output, nothing twice and nothing lost", async () => {
    let answered!: (panes: LivePane[]) => void;
    const t = setup(() => new Promise((resolve) => (answered = resolve)));
    const done = t.run();
    // Sent before the copy was made (so in it) and after, in the order they came.
    t.router.onOutput({ paneId: "shown", data: "one ", processId: 21, outputEnd: 4 });
    t.router.onOutput({ paneId: "shown", data: "two ", processId: 21, outputEnd: 8 });
    t.router.onOutput({ paneId: "shown", data: "three", processId: 21, outputEnd: 13 });
    answered([live("shown", 21, "one two ", 8)]);
    await done;
    t.router.onOutput({ paneId: "shown", data: " four", processId: 21, outputEnd: 18 });
    const kept = useTerminalOutputStore.getState().terminalOutput.shown.join("");
    expect(kept + t.emulated.map(([, text]) => text).join("")).toBe("one two three four");
  });

  it("takes up nothing and routes on when the back-end cannot be asked", async () => {
    const t = setup(() => Promise.reject(new Error("not inside the program")));
    t.router.onOutput({ paneId: "shown", data: "late", processId: 21, outputEnd: 4 });
    expect(await t.run()).toBe(0);
    expect(statuses().shown).toEqual(["idle", undefined]);
    expect(t.emulated).toEqual([["shown", "late"]]);
    expect(t.killed).toEqual([]);
  });
});
