import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { agent_one_shot_templates } from "./agentKinds";
import { build_default_panes, DEFAULT_PREVIEW_DRAFT_URL, default_settings } from "./defaults";
import { agent, pane, project, summary, task } from "../testing/testFixtures";
import { create_terminal_output_store, MAX_OUTPUT_CHARS, trim_terminal_output, type TerminalOutputStore } from "./terminalOutput";
import type { WorkspaceFields, WorkspaceHistoryEntry } from "./types";
import { create_workspace_store, type WorkspaceState, type WorkspaceStore } from "./workspaceStore";

// Any change made in place to frozen state throws, so every case also proves the action replaces.
function deep_freeze<T>(value: T): T {
  if (typeof value === "object" && value !== null && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const member of Object.values(value)) deep_freeze(member);
  }
  return value;
}

function store_with(fields: Partial<WorkspaceFields>, output?: TerminalOutputStore): WorkspaceStore {
  const store = create_workspace_store(output);
  store.setState(fields);
  const state = store.getState() as unknown as Record<string, unknown>;
  for (const value of Object.values(state)) if (typeof value !== "function") deep_freeze(value);
  return store;
}

function entry(id: string, extra: Partial<WorkspaceHistoryEntry> = {}): WorkspaceHistoryEntry {
  return { project: project(id), summary: summary(id), layoutCount: 4, ...extra };
}

describe("workspace store actions", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2024-05-01T12:00:00.000Z"));
  });
  afterEach(() => vi.useRealTimers());

  const panes3 = [pane("a", { cwd: "/a", shell: "bash" }), pane("b"), pane("c")];

  type Case = {
    name: string;
    before: Partial<WorkspaceFields>;
    // The kept output before, in its own store; `check` gets it after.
    output?: Record<string, string[]>;
    act: (s: WorkspaceState) => unknown;
    check: (after: WorkspaceState, before: WorkspaceState, output: Record<string, string[]>) => void;
  };

  const cases: Case[] = [
    { name: "setView", before: {}, act: (s) => s.setView("tasks"), check: (a) => expect(a.view).toBe("tasks") },
    { name: "setLayoutCount", before: {}, act: (s) => s.setLayoutCount(6), check: (a) => expect(a.layoutCount).toBe(6) },
    ...(
      [
        ["auto", "two"],
        ["three", "four"],
        ["four", "auto"],
        ["sideways", "auto"],
      ] as const
    ).map(([from, to]) => ({
      name: `cycleTerminalLayout ${from} -> ${to}`,
      before: { terminalLayout: from as WorkspaceFields["terminalLayout"] },
      act: (s: WorkspaceState) => s.cycleTerminalLayout(),
      check: (a: WorkspaceState) => expect(a.terminalLayout).toBe(to),
    })),
    {
      name: "setActivePane and setMaximizedPane clear with undefined",
      before: { activePaneId: "a", maximizedPaneId: "a" },
      act: (s) => {
        s.setActivePane(undefined);
        s.setMaximizedPane(undefined);
      },
      check: (a) => expect([a.activePaneId, a.maximizedPaneId]).toEqual([undefined, undefined]),
    },
    {
      name: "createPane appends an idle pane with the default shell and makes it active",
      before: { panes: panes3 },
      act: (s) => s.createPane("/proj", "Pane 4"),
      check: (a) => {
        const made = a.panes[3];
        expect(a.panes).toHaveLength(4);
        expect(made).toEqual({ id: made.id, workspaceId: "main", tabId: "main-build", title: "Pane 4", cwd: "/proj", shell: "", status: "idle" });
        expect(made.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
        expect(a.activePaneId).toBe(made.id);
      },
    },
    {
      name: "addPaneAfter inserts right after the pane, copying its folder and shell, without focusing it",
      before: { panes: panes3, activePaneId: "b" },
      act: (s) => s.addPaneAfter("a"),
      check: (a) => {
        expect(a.panes.map((p) => p.title)).toEqual(["a", "Pane 4", "b", "c"]);
        expect(a.panes[1]).toMatchObject({ cwd: "/a", shell: "bash", status: "idle" });
        expect(a.activePaneId).toBe("b");
      },
    },
    {
      name: "addPaneAfter with an unknown id inserts first, copying the first pane",
      before: { panes: panes3 },
      act: (s) => s.addPaneAfter("zzz"),
      check: (a) => {
        expect(a.panes.map((p) => p.title)).toEqual(["Pane 4", "a", "b", "c"]);
        expect(a.panes[0]).toMatchObject({ cwd: "/a", shell: "bash" });
      },
    },
    {
      name: "addPaneBelow inserts two places after the pane",
      before: { panes: panes3 },
      act: (s) => s.addPaneBelow("a"),
      check: (a) => expect(a.panes.map((p) => p.title)).toEqual(["a", "b", "Pane 4", "c"]),
    },
    {
      name: "addPaneBelow near the end appends",
      before: { panes: panes3 },
      act: (s) => s.addPaneBelow("b"),
      check: (a) => expect(a.panes.map((p) => p.title)).toEqual(["a", "b", "c", "Pane 4"]),
    },
    {
      name: "addPaneBelow with an unknown id inserts second",
      before: { panes: panes3 },
      act: (s) => s.addPaneBelow("zzz"),
      check: (a) => expect(a.panes.map((p) => p.title)).toEqual(["a", "Pane 4", "b", "c"]),
    },
    {
      name: "adding a pane to no panes changes nothing",
      before: { panes: [] },
      act: (s) => {
        s.addPaneAfter("a");
        s.addPaneBelow("a");
      },
      check: (a, b) => expect(a).toBe(b),
    },
    {
      name: "removePane drops the pane, its output and focus, and frees its agent",
      before: {
        panes: panes3,
        activePaneId: "b",
        maximizedPaneId: "b",
        collapsedPaneIds: ["b", "c"],
        agents: [agent("g1", { status: "running", assignedTerminalPane: "b", currentTask: "t" }), agent("g2", { assignedTerminalPane: "c" })],
        workspaceHistory: [entry("p1", { panes: panes3 })],
      },
      output: { b: ["x"], c: ["y"] },
      act: (s) => s.removePane("b"),
      check: (a, b, output) => {
        expect(a.panes.map((p) => p.id)).toEqual(["a", "c"]);
        expect(output).toEqual({ c: ["y"] });
        expect(a.collapsedPaneIds).toEqual(["c"]);
        expect([a.activePaneId, a.maximizedPaneId]).toEqual([undefined, undefined]);
        expect(a.agents[0]).toEqual(agent("g1"));
        expect(a.agents[1]).toBe(b.agents[1]);
        expect(a.workspaceHistory).toBe(b.workspaceHistory);
      },
    },
    {
      name: "assignPane merges into live and history panes and removes fields given as absent",
      before: {
        panes: [pane("a", { status: "running", processId: 3 }), pane("b")],
        workspaceHistory: [entry("p1", { panes: [pane("a", { processId: 3 })] }), entry("p2")],
      },
      act: (s) => s.assignPane("a", { status: "exited", processId: undefined, title: "Done" }),
      check: (a, b) => {
        expect(a.panes[0]).toEqual(pane("a", { status: "exited", title: "Done" }));
        expect("processId" in a.panes[0]).toBe(false);
        expect(a.panes[1]).toBe(b.panes[1]);
        expect(a.workspaceHistory[0].panes![0]).toEqual(pane("a", { status: "exited", title: "Done" }));
        expect(a.workspaceHistory[1].panes).toBeUndefined();
      },
    },
    {
      name: "updateTask merges and stamps updatedAt",
      before: { tasks: [task("t1"), task("t2")] },
      act: (s) => s.updateTask("t1", { status: "Ready" }),
      check: (a, b) => {
        expect(a.tasks[0]).toEqual(task("t1", { status: "Ready", updatedAt: "2024-05-01T12:00:00.000Z" }));
        expect(a.tasks[1]).toBe(b.tasks[1]);
      },
    },
    {
      name: "updateAgent merges into live and history rosters",
      before: { agents: [agent("g1")], workspaceHistory: [entry("p1", { agents: [agent("g1")] })] },
      act: (s) => s.updateAgent("g1", { sessionId: "s-1" }),
      check: (a) => {
        expect(a.agents[0].sessionId).toBe("s-1");
        expect(a.workspaceHistory[0].agents![0].sessionId).toBe("s-1");
      },
    },
    {
      name: "updateSettings lays the patch over a new settings object",
      before: {},
      act: (s) => s.updateSettings({ terminalFontSize: 14 }),
      check: (a, b) => {
        expect(a.settings).not.toBe(b.settings);
        expect(a.settings).toEqual({ ...default_settings(), terminalFontSize: 14 });
      },
    },
    {
      name: "updateSettings with nothing still replaces the object",
      before: {},
      act: (s) => s.updateSettings({}),
      check: (a, b) => expect(a.settings).not.toBe(b.settings),
    },
    {
      name: "addProviderAccount appends, duplicates allowed",
      before: {},
      act: (s) => s.addProviderAccount({ ...default_settings().providerAccounts[0] }),
      check: (a) => expect(a.settings.providerAccounts.map((p) => p.id)).toEqual(["codex-primary", "claude-primary", "codex-primary"]),
    },
    {
      name: "updateProviderAccount merges into that account only",
      before: {},
      act: (s) => {
        s.updateProviderAccount("claude-primary", { env: { ANTHROPIC_API_KEY: "k" }, notes: "main" });
        s.updateProviderAccount("nobody", { label: "x" });
      },
      check: (a) => {
        expect(a.settings.providerAccounts[1]).toMatchObject({ label: "Claude Primary", env: { ANTHROPIC_API_KEY: "k" }, notes: "main" });
        expect(a.settings.providerAccounts[0]).toEqual(default_settings().providerAccounts[0]);
      },
    },
    {
      name: "removeProviderAccount unbinds live agents; history keeps its bindings",
      before: {
        agents: [agent("g1", { accountId: "codex-primary" }), agent("g2", { accountId: "other" })],
        workspaceHistory: [entry("p1", { agents: [agent("g1", { accountId: "codex-primary" })] })],
      },
      act: (s) => s.removeProviderAccount("codex-primary"),
      check: (a, b) => {
        expect(a.settings.providerAccounts.map((p) => p.id)).toEqual(["claude-primary"]);
        expect("accountId" in a.agents[0]).toBe(false);
        expect(a.agents[1]).toBe(b.agents[1]);
        expect(a.workspaceHistory[0].agents![0].accountId).toBe("codex-primary");
      },
    },
    {
      name: "recordPrompt puts a trimmed entry first, also in the project's history entry",
      before: {
        project: project("p1"),
        promptHistory: [{ id: "old", projectId: "p1", source: "x", prompt: "old", target: "t", createdAt: "c" }],
        workspaceHistory: [entry("p1"), entry("p2")],
      },
      act: (s) => s.recordPrompt({ source: "skill", prompt: "  run tests \n", target: "Builder 1" }),
      check: (a, b) => {
        expect(a.promptHistory).toHaveLength(2);
        expect(a.promptHistory[0]).toEqual({
          id: a.promptHistory[0].id,
          projectId: "p1",
          source: "skill",
          prompt: "run tests",
          target: "Builder 1",
          createdAt: "2024-05-01T12:00:00.000Z",
        });
        expect(a.workspaceHistory[0].promptHistory).toBe(a.promptHistory);
        expect(a.workspaceHistory[1]).toBe(b.workspaceHistory[1]);
      },
    },
    {
      name: "recordPrompt of blanks changes nothing",
      before: { project: project("p1") },
      act: (s) => s.recordPrompt({ source: "x", prompt: "   ", target: "t" }),
      check: (a, b) => expect(a).toBe(b),
    },
    {
      name: "recordPrompt without a project or project id changes nothing",
      before: {},
      act: (s) => s.recordPrompt({ source: "x", prompt: "hi", target: "t" }),
      check: (a, b) => expect(a).toBe(b),
    },
    {
      name: "renameWorkspace of blanks changes nothing",
      before: { project: project("p1"), workspaceHistory: [entry("p1")] },
      act: (s) => s.renameWorkspace("p1", "  "),
      check: (a, b) => expect(a).toBe(b),
    },
    {
      name: "renameWorkspace renames the entry and the open project with its summary",
      before: { project: project("p1"), projectSummary: summary("p1"), workspaceHistory: [entry("p1"), entry("p2")] },
      act: (s) => s.renameWorkspace("p1", "  Atlas "),
      check: (a) => {
        expect([a.project!.name, a.projectSummary!.name]).toEqual(["Atlas", "Atlas"]);
        expect([a.workspaceHistory[0].project.name, a.workspaceHistory[0].summary.name]).toEqual(["Atlas", "Atlas"]);
        expect(a.workspaceHistory[1].project.name).toBe("p2");
      },
    },
    {
      name: "renameWorkspace of another entry leaves the open project",
      before: { project: project("p1"), workspaceHistory: [entry("p1"), entry("p2")] },
      act: (s) => s.renameWorkspace("p2", "Beta"),
      check: (a, b) => {
        expect(a.project).toBe(b.project);
        expect(a.workspaceHistory[1].project.name).toBe("Beta");
      },
    },
  ];

  it.each(cases)("$name", ({ before, output = {}, act, check }) => {
    const kept = create_terminal_output_store();
    kept.setState({ terminalOutput: output });
    const store = store_with(before, kept);
    const prev = store.getState();
    act(prev);
    check(store.getState(), prev, kept.getState().terminalOutput);
  });
});

describe("workspace sessions", () => {
  it("gives a new project a fresh six-agent codex roster, no panes and the layout view", () => {
    const store = create_workspace_store();
    store.getState().openWorkspaceSession(project("p1"), summary("p1"));
    const s = store.getState();
    expect(s.agents.map((a) => [a.name, a.role])).toEqual([
      ["Coordinator", "Coordinator"],
      ["Builder 1", "Builder"],
      ["Builder 2", "Builder"],
      ["Tester 3", "Tester"],
      ["Reviewer 4", "Reviewer"],
      ["Scout 5", "Scout"],
    ]);
    expect(new Set(s.agents.map((a) => a.id)).size).toBe(6);
    for (const a of s.agents) {
      expect(a).toMatchObject({ projectId: "p1", cliType: "codex", command: "codex", commandTemplate: agent_one_shot_templates.codex, systemPrompt: "", maxInstances: 1, autoApprove: false, enabled: true, status: "idle" });
    }
    expect(s).toMatchObject({ view: "layout", panes: [], layoutCount: 4, terminalLayout: "auto", previewUrl: "", previewDraftUrl: DEFAULT_PREVIEW_DRAFT_URL });
    expect(s.workspaceHistory).toEqual([{ project: project("p1"), summary: summary("p1"), layoutCount: 4 }]);
  });

  it("keeps 20 history entries, the newest first, and moves a reopened id to the front bare", () => {
    const store = create_workspace_store();
    for (let i = 1; i <= 21; i++) store.getState().openWorkspaceSession(project(`p${i}`), summary(`p${i}`), 2);
    let ids = store.getState().workspaceHistory.map((e) => e.project.id);
    expect(ids).toHaveLength(20);
    expect(ids[0]).toBe("p21");
    expect(ids[19]).toBe("p2");
    // Reopening an id already in the history drops the layout its entry had.
    store.getState().switchWorkspace("p10");
    const oldRoster = store.getState().agents;
    store.getState().openWorkspaceSession(project("p10"), summary("p10"), 3);
    ids = store.getState().workspaceHistory.map((e) => e.project.id);
    expect(ids.slice(0, 2)).toEqual(["p10", "p21"]);
    expect(ids.filter((id) => id === "p10")).toHaveLength(1);
    expect(store.getState().workspaceHistory[0]).toEqual({ project: project("p10"), summary: summary("p10"), layoutCount: 3 });
    expect(store.getState().agents.map((a) => a.id)).not.toContain(oldRoster[0].id);
  });

  it("binds the first enabled agents to the layout's panes", () => {
    const store = create_workspace_store();
    store.getState().openWorkspaceSession(project("p1"), summary("p1"));
    store.getState().updateAgent(store.getState().agents[1].id, { enabled: false });
    store.getState().bootstrapWorkspace("p1", 4, "/work/p1");
    const s = store.getState();
    expect(s.panes.map((p) => p.title)).toEqual(["Coordinator", "Builder 2", "Tester 3", "Reviewer 4"]);
    const bound = s.agents.filter((a) => a.assignedTerminalPane);
    expect(bound.map((a) => a.name)).toEqual(["Coordinator", "Builder 2", "Tester 3", "Reviewer 4"]);
    for (const p of s.panes) expect(s.agents.find((a) => a.id === p.agentId)!.assignedTerminalPane).toBe(p.id);
    expect(s.activePaneId).toBe(s.panes[0].id);
    expect(s.workspaceHistory[0]).toMatchObject({ layoutCount: 4, activePaneId: s.panes[0].id, panes: s.panes, agents: s.agents });
  });

  it("makes unbound panes titled by number when no agent is enabled", () => {
    const { panes, agents } = build_default_panes(3, "/w", [agent("g", { enabled: false, status: "running", currentTask: "x" })]);
    expect(panes.map((p) => [p.title, p.cwd, p.agentId])).toEqual([
      ["Pane 1", "/w", undefined],
      ["Pane 2", "/w", undefined],
      ["Pane 3", "/w", undefined],
    ]);
    expect(agents).toEqual([agent("g", { enabled: false })]);
  });

  function two_workspaces() {
    const store = create_workspace_store();
    const s = () => store.getState();
    s().openWorkspaceSession(project("p1"), summary("p1"));
    s().bootstrapWorkspace("p1", 2, "/work/p1");
    s().assignPane(s().panes[0].id, { status: "running", processId: 7 });
    s().updateAgent(s().agents[0].id, { status: "running" });
    s().setActivePane(s().panes[1].id);
    s().cycleTerminalLayout();
    s().recordPrompt({ source: "x", prompt: "hello", target: "t" });
    s().openWorkspaceSession(project("p2"), summary("p2"), 3);
    return store;
  }

  it("restores a workspace exactly as it was left when switching back", () => {
    const store = two_workspaces();
    const left = store.getState().workspaceHistory[1];
    store.getState().setMaximizedPane("x");
    store.getState().switchWorkspace("p1");
    const s = store.getState();
    expect(s.project).toEqual(project("p1"));
    expect(s.panes).toBe(left.panes);
    expect(s.agents).toBe(left.agents);
    expect(s.panes[0]).toMatchObject({ status: "running", processId: 7 });
    expect(s.agents[0].status).toBe("running");
    expect([s.activePaneId, s.layoutCount, s.terminalLayout]).toEqual([left.panes![1].id, 2, "two"]);
    expect(s.promptHistory.map((p) => p.prompt)).toEqual(["hello"]);
    expect(s.maximizedPaneId).toBeUndefined();
    expect(s.view).toBe("workspace");
  });

  it("builds default panes bound to a fresh roster when switching to an entry without a layout", () => {
    const store = two_workspaces();
    store.getState().switchWorkspace("p1");
    // p2 was left before its layout was confirmed: its entry has a roster but no panes.
    store.getState().switchWorkspace("p2");
    const s = store.getState();
    expect(s.panes).toHaveLength(3);
    expect(s.panes.map((p) => p.title)).toEqual(["Coordinator", "Builder 1", "Builder 2"]);
    expect(s.panes.every((p) => p.cwd === "/work/p2")).toBe(true);
    expect(s.agents.every((a) => a.projectId === "p2")).toBe(true);
  });

  it("builds at most the largest layout for an entry whose stored layout count is absurd", () => {
    for (const [layoutCount, built] of [[200_000, 8], [0, 1], [-3, 1], [2.5, 2], [Number.NaN, 8]]) {
      const store = store_with({ workspaceHistory: [entry("p1"), entry("p2", { layoutCount })] });
      store.getState().switchWorkspace("p2");
      expect(store.getState().panes, String(layoutCount)).toHaveLength(built);
      expect(store.getState().layoutCount, String(layoutCount)).toBe(built);
    }
  });

  it("ignores a switch to an unknown project", () => {
    const store = two_workspaces();
    const before = store.getState();
    store.getState().switchWorkspace("nope");
    expect(store.getState()).toBe(before);
  });

  it("removing another workspace only changes the history", () => {
    const store = two_workspaces();
    const before = store.getState();
    store.getState().removeWorkspace("p1");
    const s = store.getState();
    expect(s.workspaceHistory.map((e) => e.project.id)).toEqual(["p2"]);
    expect([s.project, s.panes, s.agents]).toEqual([before.project, before.panes, before.agents]);
  });

  it("removing the open workspace opens the first one left", () => {
    const store = two_workspaces();
    store.getState().removeWorkspace("p2");
    const s = store.getState();
    expect(s.project!.id).toBe("p1");
    expect(s.view).toBe("workspace");
    expect(s.panes).toHaveLength(2);
  });

  it("removing the only workspace returns to the open view with settings, missions and tasks kept", () => {
    const store = create_workspace_store();
    store.getState().openWorkspaceSession(project("p1"), summary("p1"));
    store.setState({ tasks: [task("t1")], missions: [] });
    store.getState().updateSettings({ terminalFontSize: 13 });
    const { settings, tasks, missions } = store.getState();
    store.getState().removeWorkspace("p1");
    expect(store.getState()).toMatchObject({ view: "open", project: null, projectSummary: null, workspaceHistory: [], panes: [], agents: [] });
    expect([store.getState().settings, store.getState().tasks, store.getState().missions]).toEqual([settings, tasks, missions]);
  });
});

describe("kept pane output", () => {
  it.each([
    ["1,001 chunks keep the newest 1,000", Array.from({ length: 1001 }, (_, i) => `${i}`), (r: string[]) => {
      expect(r).toHaveLength(1000);
      expect([r[0], r[999]]).toEqual(["1", "1000"]);
    }],
    ["one chunk of 600,000 characters keeps its last 524,288", ["a".repeat(75_712) + "b".repeat(MAX_OUTPUT_CHARS)], (r: string[]) => {
      expect(r).toEqual(["b".repeat(MAX_OUTPUT_CHARS)]);
    }],
    ["a full newest chunk drops every older one", ["old", "x".repeat(MAX_OUTPUT_CHARS)], (r: string[]) => {
      expect(r).toEqual(["x".repeat(MAX_OUTPUT_CHARS)]);
    }],
    ["the oldest kept chunk is cut to its tail", ["abcdef", "y".repeat(MAX_OUTPUT_CHARS - 2)], (r: string[]) => {
      expect(r).toEqual(["ef", "y".repeat(MAX_OUTPUT_CHARS - 2)]);
    }],
  ])("%s", (_name, chunks, check) => check(trim_terminal_output(chunks)));

  it("appends per pane and trims on every append", () => {
    const kept = create_terminal_output_store();
    const store = create_workspace_store(kept);
    store.getState().appendTerminalOutput("a", "x".repeat(MAX_OUTPUT_CHARS));
    store.getState().appendTerminalOutput("a", "tail");
    store.getState().appendTerminalOutput("b", "other");
    const out = kept.getState().terminalOutput;
    expect(out.a).toEqual(["x".repeat(MAX_OUTPUT_CHARS - 4), "tail"]);
    expect(out.b).toEqual(["other"]);
  });
});
