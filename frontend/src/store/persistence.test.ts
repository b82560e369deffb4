import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { build_roster } from "../agents/roster";
import * as commands from "../lib/commands";
import { DEFAULT_CLOUD_SYNC_API_BASE, default_settings } from "./defaults";
import { load_settings_with_retry } from "./bootRead";
import { flush_workspace_save, start_workspace_persistence } from "./persistence";
import { useSecretsNotice } from "./secretsNotice";
import { agent, pane, project, summary } from "../testing/testFixtures";
import type { WorkspaceDocument, WorkspaceFields } from "./types";
import { is_workspace_state, PERSISTED_FIELDS, snapshot_workspace_state, workspace_state_changed } from "./workspaceDocument";
import { create_workspace_store, type WorkspaceStore } from "./workspaceStore";

vi.mock("../lib/commands", () => ({
  get_settings: vi.fn(),
  update_settings: vi.fn(),
  set_provider_account_secrets: vi.fn(),
  get_provider_account_secrets: vi.fn(),
  delete_provider_account_secrets: vi.fn(),
}));

const get_settings = vi.mocked(commands.get_settings);
const update_settings = vi.mocked(commands.update_settings);
const set_secrets = vi.mocked(commands.set_provider_account_secrets);
const get_secrets = vi.mocked(commands.get_provider_account_secrets);
const delete_secrets = vi.mocked(commands.delete_provider_account_secrets);

const DB_INIT = "Database is still initializing";

beforeEach(() => {
  vi.useFakeTimers();
  vi.resetAllMocks();
  useSecretsNotice.setState({ text: null, failure: null, unsaved: false });
  update_settings.mockResolvedValue(null);
  set_secrets.mockResolvedValue(null);
  get_secrets.mockResolvedValue({});
  delete_secrets.mockResolvedValue(null);
});
afterEach(() => vi.useRealTimers());

// Lets pending promise callbacks and due timers run.
const settle = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

function answers(...results: Array<Record<string, unknown> | Error>) {
  for (const r of results) {
    if (r instanceof Error) get_settings.mockRejectedValueOnce(r.message);
    else get_settings.mockResolvedValueOnce(r);
  }
}

function saved_documents(): WorkspaceDocument[] {
  return update_settings.mock.calls.filter(([key]) => key !== "workspaceState.previous").map(([key, value]) => {
    expect(key).toBe("workspaceState");
    return value as WorkspaceDocument;
  });
}

async function boot(stored: unknown, store: WorkspaceStore = create_workspace_store()) {
  answers(stored === undefined ? {} : { workspaceState: stored });
  const stop = start_workspace_persistence(store);
  await settle();
  return { store, stop, s: () => store.getState() };
}

describe("load_settings_with_retry", () => {
  const init = () => new Error(DB_INIT);
  it.each([
    { name: "answers on a later try", results: [init(), init(), init(), { a: 1 }], calls: 4, waited: 750, outcome: { a: 1 } },
    { name: "takes the 13th answer after 12 failures", results: [...Array.from({ length: 12 }, init), { b: 2 }], calls: 13, waited: 3000, outcome: { b: 2 } },
    { name: "passes the 13th failure on", results: Array.from({ length: 14 }, init), calls: 13, waited: 3000, outcome: DB_INIT },
    { name: "ends at once on any other failure", results: [new Error("disk on fire"), { c: 3 }], calls: 1, waited: 0, outcome: "disk on fire" },
  ])("$name", async ({ results, calls, waited, outcome }) => {
    const start = Date.now();
    const call_times: number[] = [];
    get_settings.mockImplementation(async () => {
      const r = results[call_times.length];
      call_times.push(Date.now() - start);
      if (r instanceof Error) throw r.message;
      return r;
    });
    let result: unknown;
    let failure: unknown;
    load_settings_with_retry().then(
      (r) => (result = r),
      (e) => (failure = e),
    );
    await settle(5000);
    expect(get_settings).toHaveBeenCalledTimes(calls);
    if (typeof outcome === "string") expect(failure).toBe(outcome);
    else expect(result).toEqual(outcome);
    expect(call_times[call_times.length - 1]).toBe(waited);
  });

  it("waits 250 ms between tries", async () => {
    answers(new Error(DB_INIT), { ok: true });
    void load_settings_with_retry();
    await settle(249);
    expect(get_settings).toHaveBeenCalledTimes(1);
    await settle(1);
    expect(get_settings).toHaveBeenCalledTimes(2);
  });
});

describe("document helpers", () => {
  it.each([
    [null, false],
    [[], false],
    ["text", false],
    [{}, false],
    [{ panes: [] }, false],
    [{ project: null }, true],
    [{ workspaceHistory: 5 }, true],
  ])("is_workspace_state(%j) is %s", (value, expected) => expect(is_workspace_state(value)).toBe(expected));

  it("tells a change of each saved field, and only of those", () => {
    const base = create_workspace_store().getState();
    const replacement = (field: (typeof PERSISTED_FIELDS)[number]): unknown => {
      const value = base[field];
      if (value === null || value === undefined) return field === "activeMissionId" ? "m1" : {};
      if (typeof value === "object") return structuredClone(value);
      return typeof value === "number" ? value + 1 : `${String(value)}x`;
    };
    expect(PERSISTED_FIELDS).toHaveLength(16);
    for (const field of PERSISTED_FIELDS) {
      expect(workspace_state_changed({ ...base, [field]: replacement(field) } as WorkspaceFields, base)).toBe(true);
    }
    for (const field of ["terminalOutput", "git", "gitProjectId", "activePaneId", "maximizedPaneId", "collapsedPaneIds"] as const) {
      expect(workspace_state_changed({ ...base, [field]: ["x"] } as unknown as WorkspaceFields, base)).toBe(false);
    }
    expect(workspace_state_changed({ ...base }, base)).toBe(false);
  });

  it("snapshots the 16 fields in order, normalised, without secrets or absent members", () => {
    const store = create_workspace_store();
    const running = pane("p", { status: "running", processId: 4 });
    const busy = agent("g", { status: "running", currentTask: "t", assignedTerminalPane: "p", sessionId: "s" });
    store.setState({
      project: project("p1"),
      panes: [running, pane("q", { status: "exited" })],
      agents: [busy],
      workspaceHistory: [{ project: project("p1"), summary: summary("p1"), panes: [running], agents: [busy] }, { project: project("p2"), summary: summary("p2") }],
      activePaneId: "p",
      git: { branch: "main", changedFiles: [], statusText: "", diffStat: "", diff: "", diffError: "" },
    });
    store.getState().appendTerminalOutput("p", "out");
    store.getState().updateProviderAccount("codex-primary", { env: { OPENAI_API_KEY: "sk-secret", EMPTY: "" } });
    const state = store.getState();
    const doc = snapshot_workspace_state(state);

    expect(Object.keys(doc)).toEqual(PERSISTED_FIELDS.filter((f) => f !== "activeMissionId"));
    expect(doc.panes).toEqual([pane("p"), pane("q", { status: "exited" })]);
    expect(doc.agents).toEqual([agent("g", { sessionId: "s" })]);
    expect(doc.workspaceHistory![0]).toMatchObject({ panes: [pane("p")], agents: [agent("g", { sessionId: "s" })] });
    expect("panes" in doc.workspaceHistory![1]).toBe(false);
    expect(doc.settings!.providerAccounts![0].env).toEqual({ OPENAI_API_KEY: "", EMPTY: "" });
    expect(JSON.stringify(doc)).not.toContain("sk-secret");
    // The store itself keeps its values.
    expect(state.settings.providerAccounts[0].env.OPENAI_API_KEY).toBe("sk-secret");
    expect(state.panes[0]).toBe(running);
  });
});

describe("restoring", () => {
  it("restores a document, normalised, with the welcome view", async () => {
    const doc = {
      view: "tasks",
      project: project("p1"),
      projectSummary: summary("p1"),
      workspaceHistory: [{ project: project("p1"), summary: summary("p1"), panes: [pane("p", { status: "running", processId: 2 })] }],
      panes: [pane("p", { status: "running", processId: 2 }), pane("e", { status: "exited" })],
      agents: [agent("g", { status: "running", currentTask: "x", assignedTerminalPane: "p" })],
      layoutCount: 2,
      previewUrl: "http://localhost:3000",
      activeMissionId: "m1",
      missions: [{ id: "m1" }],
    };
    const { s } = await boot(doc);
    expect(s().view).toBe("welcome");
    expect(s().project).toEqual(project("p1"));
    expect(s().panes).toEqual([pane("p"), pane("e", { status: "exited" })]);
    expect(s().agents).toEqual([agent("g")]);
    expect(s().workspaceHistory[0].panes).toEqual([pane("p")]);
    expect(s().previewDraftUrl).toBe("http://localhost:3000");
    expect([s().layoutCount, s().activeMissionId]).toEqual([2, "m1"]);
    expect(update_settings).not.toHaveBeenCalled();
  });

  it("restores after the database finished opening", async () => {
    answers(new Error(DB_INIT), new Error(DB_INIT), { workspaceState: { project: project("p9") } });
    const store = create_workspace_store();
    start_workspace_persistence(store);
    await settle(1000);
    expect(store.getState().project?.id).toBe("p9");
  });

  it.each([
    ["lacks cloudSyncApiBase", { terminalFontSize: 13 }, { terminalFontSize: 13, cloudSyncApiBase: DEFAULT_CLOUD_SYNC_API_BASE }],
    ["has null providerAccounts", { providerAccounts: null }, { providerAccounts: default_settings().providerAccounts }],
    ["has null in a typed setting", { terminalFontSize: null, enabledSkillPaths: null }, { terminalFontSize: 11, enabledSkillPaths: [] }],
    ["has a member of an older version", { legacyFlag: "on" }, { legacyFlag: "on", maxParallelAgents: 5 }],
  ])("lays saved settings that %s over the defaults", async (_name, settings, expected) => {
    const { s } = await boot({ project: null, settings });
    expect(s().settings).toMatchObject(expected);
  });

  it.each([
    ["panes is not a list", { panes: "x" }],
    ["an agent has no text id", { agents: [{ ...agent("g"), id: 1 }] }],
    ["a history entry has no project", { workspaceHistory: [{ project: null, summary: summary("a") }] }],
    ["a pane has a text process number", { panes: [{ ...pane("p"), processId: "3" }] }],
    ["a variable value is not text", { settings: { providerAccounts: [{ id: "a", provider: "codex", env: { K: 5 } }] } }],
    ["the layout count is text", { layoutCount: "4" }],
    ["settings is a list", { settings: [] }],
    ["a task's acceptance criteria are one text", { tasks: [{ id: "t1", title: "T", status: "todo", acceptanceCriteria: "done" }] }],
  ])("restores the rest of a document whose %s, keeps the stored one once, then saves on", async (_name, members) => {
    const stored = { project: project("p1"), ...members };
    const { s } = await boot(stored);
    expect(s().project).toEqual(project("p1"));
    s().setView("open");
    await settle(350);
    s().setView("tasks");
    await settle(350);
    // The stored document is kept as it was, before the first save replaces it, and only then.
    expect(update_settings.mock.calls.map(([key]) => key)).toEqual(["workspaceState.previous", "workspaceState", "workspaceState"]);
    if (!("settings" in members)) expect(update_settings.mock.calls[0][1]).toEqual(stored);
  });

  it("keeps the stored document with every provider value emptied", async () => {
    const stored = {
      project: project("p1"),
      layoutCount: "4",
      settings: {
        providerAccounts: [
          { id: "a", provider: "codex", env: { OPENAI_API_KEY: "sk-moved", K: 5 } },
          { id: "b", provider: "claude", env: "ANTHROPIC_API_KEY=sk-text" },
          { id: "c", provider: "claude" },
        ],
      },
    };
    const { s } = await boot(stored);
    s().setView("open");
    await settle(350);
    const [key, kept] = update_settings.mock.calls[0];
    expect(key).toBe("workspaceState.previous");
    expect(kept).toEqual({
      ...stored,
      settings: {
        providerAccounts: [
          { id: "a", provider: "codex", env: { OPENAI_API_KEY: "", K: "" } },
          { id: "b", provider: "claude", env: {} },
          { id: "c", provider: "claude" },
        ],
      },
    });
    expect(JSON.stringify(update_settings.mock.calls)).not.toMatch(/sk-moved|sk-text/);
  });

  it("leaves out only what has the wrong kind", async () => {
    const { s } = await boot({
      project: project("p1"),
      tasks: [
        { id: "t1", title: "Odd", status: "todo", acceptanceCriteria: "done", description: "kept" },
        { id: 2, title: "No id", status: "todo" },
        { id: "t3", title: "Fine", status: "done", acceptanceCriteria: ["a", 5, "b"] },
      ],
      panes: [{ ...pane("p"), processId: "3" }, "not a pane"],
      layoutCount: "6",
      settings: { terminalFontSize: 15, providerAccounts: [{ id: "a", provider: "codex", env: { K: 5, L: "" } }] },
    });
    expect(s().tasks).toEqual([
      { id: "t1", title: "Odd", status: "todo", description: "kept" },
      { id: "t3", title: "Fine", status: "done", acceptanceCriteria: ["a", "b"] },
    ]);
    expect(s().panes).toEqual([pane("p")]);
    expect(s().layoutCount).toBe(4);  // the default, not the text
    expect(s().settings.terminalFontSize).toBe(15);
    expect(s().settings.providerAccounts).toEqual([expect.objectContaining({ id: "a", env: { L: "" } })]);
  });

  it("restores an absurd layout count, at the top and on an entry with panes, as one the roster and Launch can build", async () => {
    // What is no number is left out: the default at the top, the entry's pane count on the entry.
    const cases: Array<[unknown, number, number]> = [
      [200_000, 8, 8], [9, 8, 8], [0, 1, 1], [-3, 1, 1], [2.5, 2, 2], [6, 6, 6], [Number.NaN, 4, 1], ["6", 4, 1],
    ];
    for (const [stored, built, builtOfEntry] of cases) {
      const withPanes = { project: project("p1"), summary: summary("p1"), layoutCount: stored, panes: [pane("a")], agents: [agent("g")] };
      const { s, stop } = await boot({
        project: project("p0"),
        workspaceHistory: [{ project: project("p0"), summary: summary("p0"), layoutCount: stored }, withPanes],
        layoutCount: stored,
      });
      const label = String(stored);
      expect(s().layoutCount, label).toBe(built);
      expect(build_roster("p0", s().layoutCount, []), label).toHaveLength(built);
      s().switchWorkspace("p1");
      expect(s().layoutCount, label).toBe(builtOfEntry);
      // Launch from the agents view builds the store's count.
      s().bootstrapWorkspace("p1", s().layoutCount, "/work/p1");
      expect(s().panes, label).toHaveLength(builtOfEntry);
      stop();
    }
  });

  it("keeps a document that cannot be applied: no restore and no save", async () => {
    const store = create_workspace_store();
    store.setState({
      hydratePersistedWorkspace: () => {
        throw new Error("cannot apply");
      },
    });
    const { s } = await boot({ project: project("p1") }, store);
    s().setView("open");
    await settle(1000);
    expect(update_settings).not.toHaveBeenCalled();
  });

  it("does not restore a value that is not a workspace document, then saves over it", async () => {
    const { s } = await boot({ somethingElse: true });
    expect(s().project).toBeNull();
    s().setView("open");
    await settle(350);
    expect(saved_documents()).toHaveLength(1);
  });

  it("saves nothing in a run whose boot read failed", async () => {
    for (const failure of [Array.from({ length: 13 }, () => new Error(DB_INIT)), [new Error("no such table")]]) {
      update_settings.mockClear();
      answers(...failure);
      const store = create_workspace_store();
      const stop = start_workspace_persistence(store);
      await settle(4000);
      store.getState().openWorkspaceSession(project("p1"), summary("p1"));
      await settle(1000);
      expect(update_settings).not.toHaveBeenCalled();
      stop();
    }
  });

  // The terminal routing takes up the panes that run on there: before the page says its boot read
  // has ended (the views that start panes come after it) and before the first save.
  it("lets the settle option see the restored store before the outcome is marked and saving starts", async () => {
    type Case = { results: Array<Record<string, unknown> | Error>; restored: boolean; paneStatus?: string; outcome: string };
    const cases: Case[] = [
      { results: [{ workspaceState: { project: project("p1"), panes: [pane("a", { status: "running", processId: 4 })] } }], restored: true, paneStatus: "idle", outcome: "restored" },
      { results: [{}], restored: true, outcome: "restored" },
      { results: [new Error("no such table")], restored: false, outcome: "failed" },
    ];
    for (const c of cases) {
      update_settings.mockClear();
      delete document.documentElement.dataset.workspaceBoot;
      answers(...c.results);
      const store = create_workspace_store();
      let finish!: () => void;
      const seen: Array<[boolean, string | undefined, string | undefined]> = [];
      const stop = start_workspace_persistence(store, {
        settle: (restored) => {
          seen.push([restored, store.getState().panes[0]?.status, document.documentElement.dataset.workspaceBoot]);
          return new Promise<void>((resolve) => (finish = resolve));
        },
      });
      await settle();
      expect(seen).toEqual([[c.restored, c.paneStatus, undefined]]);
      store.getState().setView("open");
      await settle(2000);
      expect(document.documentElement.dataset.workspaceBoot).toBeUndefined();
      expect(update_settings).not.toHaveBeenCalled();
      finish();
      await settle();
      expect(document.documentElement.dataset.workspaceBoot).toBe(c.outcome);
      store.getState().setView(c.outcome === "restored" ? "welcome" : "open");
      await settle(1000);
      expect(saved_documents()).toHaveLength(c.outcome === "restored" ? 1 : 0);
      stop();
    }
  });

  it("stops a boot read still under way when unmounted", async () => {
    answers(new Error(DB_INIT), { workspaceState: { project: project("p1") } });
    const store = create_workspace_store();
    const stop = start_workspace_persistence(store);
    stop();
    await settle(1000);
    expect(store.getState().project).toBeNull();
    store.getState().setView("open");
    await settle(1000);
    expect(update_settings).not.toHaveBeenCalled();
  });
});

describe("saving", () => {
  it("writes the first change 350 ms later on a fresh database", async () => {
    const { s } = await boot(undefined);
    expect(update_settings).not.toHaveBeenCalled();
    s().openWorkspaceSession(project("p1"), summary("p1"));
    await settle(349);
    expect(update_settings).not.toHaveBeenCalled();
    await settle(1);
    expect(saved_documents()).toEqual([snapshot_workspace_state(s())]);
  });

  it("writes once, 350 ms after the last of a series of changes", async () => {
    const { s } = await boot(undefined);
    for (let i = 0; i < 6; i++) {
      s().createPane("/w", `Pane ${i}`);
      await settle(100);
    }
    expect(update_settings).not.toHaveBeenCalled();
    await settle(250);
    expect(saved_documents()).toHaveLength(1);
    expect(saved_documents()[0].panes).toHaveLength(6);
  });

  it("never holds a change back more than a second, however often the store changes", async () => {
    const { s } = await boot(undefined);
    const unsaved: number[] = [];
    for (let i = 1; i <= 30; i++) {
      s().createPane("/w", `Pane ${i}`);
      await settle(100);
      unsaved.push(i - (saved_documents().at(-1)?.panes?.length ?? 0));
    }
    // The first save is due a second after the first change, not before.
    expect(unsaved.slice(0, 10)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 0]);
    expect(Math.max(...unsaved)).toBeLessThanOrEqual(10);
    expect(saved_documents()).toHaveLength(3);
    await settle(350);
    expect(saved_documents().at(-1)?.panes).toHaveLength(30);
  });

  describe("a page that is hidden or left saves at once", () => {
    let visibility: DocumentVisibilityState = "visible";
    beforeEach(() => {
      visibility = "visible";
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
    });
    afterEach(() => {
      delete (document as { visibilityState?: unknown }).visibilityState;
    });
    const hide = () => {
      visibility = "hidden";
      document.dispatchEvent(new Event("visibilitychange"));
    };
    const leave = (event: string) => () => window.dispatchEvent(new Event(event));

    it.each([
      ["hidden", hide],
      ["left (pagehide)", leave("pagehide")],
      ["left (beforeunload)", leave("beforeunload")],
    ])("when %s", async (_, go) => {
      const { s, stop } = await boot(undefined);
      s().createPane("/w", "Pane");
      await settle(10);
      go();
      await settle();
      expect(saved_documents()).toHaveLength(1);
      expect(saved_documents()[0].panes).toHaveLength(1);
      // Nothing is left to save later.
      await settle(1000);
      expect(saved_documents()).toHaveLength(1);
      stop();
    });

    it("a page that becomes visible, or is left with nothing pending, writes nothing", async () => {
      const { s, stop } = await boot(undefined);
      s().createPane("/w", "Pane");
      document.dispatchEvent(new Event("visibilitychange"));
      await settle();
      expect(update_settings).not.toHaveBeenCalled();
      await settle(350);
      leave("pagehide")();
      await settle();
      expect(saved_documents()).toHaveLength(1);
      stop();
      s().createPane("/w", "Pane 2");
      hide();
      await settle(1000);
      expect(saved_documents()).toHaveLength(1);
    });

    it("a page that is left sends its save without waiting for an earlier one's answer", async () => {
      const { s, stop } = await boot(undefined);
      let answer_first!: () => void;
      update_settings.mockImplementationOnce(() => new Promise((resolve) => (answer_first = () => resolve(null))));
      s().setView("open");
      await settle(350);
      s().setView("tasks");
      await settle(350);
      s().setView("memory");
      leave("pagehide")();
      await settle();
      expect(saved_documents().map((d) => d.view)).toEqual(["open", "memory"]);
      // The save made in between would land after the newer one: it is dropped.
      answer_first();
      await settle(1000);
      expect(saved_documents().map((d) => d.view)).toEqual(["open", "memory"]);
      stop();
    });
  });

  it("writes nothing for output, the git view or the focused pane", async () => {
    const { s } = await boot(undefined);
    s().appendTerminalOutput("p", "data");
    s().setGit({ branch: "main", changedFiles: [], statusText: "", diffStat: "", diff: "", diffError: "" }, "p1");
    s().setActivePane("p");
    s().setMaximizedPane("p");
    await settle(1000);
    expect(update_settings).not.toHaveBeenCalled();
  });

  it("runs saves one at a time in the order they were made, ignoring failures", async () => {
    const { s } = await boot(undefined);
    let finish_first!: () => void;
    update_settings
      .mockImplementationOnce(() => new Promise((resolve) => (finish_first = () => resolve(null))))
      .mockRejectedValueOnce("disk full")
      .mockResolvedValue(null);
    s().setView("open");
    await settle(350);
    s().setView("tasks");
    await settle(350);
    s().setView("memory");
    await settle(350);
    expect(saved_documents().map((d) => d.view)).toEqual(["open"]);
    finish_first();
    await settle();
    expect(saved_documents().map((d) => d.view)).toEqual(["open", "tasks", "memory"]);
  });

  it("drops a pending save when unmounted, and flushes one on demand", async () => {
    const first = await boot(undefined);
    first.s().setView("open");
    first.stop();
    await settle(1000);
    expect(update_settings).not.toHaveBeenCalled();

    const second = await boot(undefined);
    second.s().setView("tasks");
    await flush_workspace_save();
    expect(saved_documents().map((d) => d.view)).toEqual(["tasks"]);
    second.stop();
  });
});

describe("provider-account secrets", () => {
  const UNREAD = "Their variables show empty values here; what the keyring holds is kept as it was.";
  const RETRY = "To try again, change one of the account's variables (Settings, API keys) or start the program again.";
  const UNSAVED =
    "Values typed into provider accounts are not in the keyring yet: they are kept with the workspace until it takes them.";
  const with_names = (env: Record<string, string>) => ({
    project: null,
    settings: { providerAccounts: [{ ...default_settings().providerAccounts[0], env }] },
  });

  it("fills a restored account's empty values from the credential store without saving", async () => {
    get_secrets.mockImplementation(async (id): Promise<Record<string, string>> => (id === "codex-primary" ? { OPENAI_API_KEY: "sk-1", STALE: "x" } : {}));
    const { s } = await boot(with_names({ OPENAI_API_KEY: "", OTHER: "" }));
    expect(get_secrets).toHaveBeenCalledWith("codex-primary");
    expect(s().settings.providerAccounts[0].env).toEqual({ OPENAI_API_KEY: "sk-1", OTHER: "" });
    await settle(1000);
    expect(update_settings).not.toHaveBeenCalled();
    expect(set_secrets).not.toHaveBeenCalled();
  });

  it("saves the document while the credential store still waits (an unlock prompt)", async () => {
    set_secrets.mockImplementation(() => new Promise(() => {}));
    const { s } = await boot(undefined);
    s().updateProviderAccount("claude-primary", { env: { ANTHROPIC_API_KEY: "sk-ant" } });
    await settle(350);
    s().setView("open");
    await settle(350);
    expect(set_secrets).toHaveBeenCalledTimes(1);
    expect(saved_documents()).toHaveLength(2);
    expect(saved_documents()[1].view).toBe("open");
  });

  it("stores changed values in the credential store and, once it holds them, only the names in the document", async () => {
    const { s } = await boot(undefined);
    s().updateProviderAccount("claude-primary", { env: { ANTHROPIC_API_KEY: "sk-ant" } });
    await settle(350);
    expect(set_secrets).toHaveBeenCalledWith("claude-primary", { ANTHROPIC_API_KEY: "sk-ant" });
    expect(set_secrets.mock.invocationCallOrder[0]).toBeLessThan(update_settings.mock.invocationCallOrder[0]);
    // The save made while the write was on its way keeps the value; the next, at once, not.
    expect(saved_documents()[0].settings!.providerAccounts![1].env).toEqual({ ANTHROPIC_API_KEY: "sk-ant" });
    await settle(350);
    expect(saved_documents()).toHaveLength(2);
    expect(saved_documents()[1].settings!.providerAccounts![1].env).toEqual({ ANTHROPIC_API_KEY: "" });
    expect(JSON.stringify(saved_documents()[1])).not.toContain("sk-ant");

    // Unchanged values are not written again; a removed account's entry is deleted.
    s().setView("open");
    await settle(350);
    expect(set_secrets).toHaveBeenCalledTimes(1);
    s().removeProviderAccount("claude-primary");
    await settle(350);
    expect(delete_secrets).toHaveBeenCalledWith("claude-primary");
  });

  it("moves values found in the document into the credential store and rewrites the document", async () => {
    const { s } = await boot(with_names({ OPENAI_API_KEY: "sk-old" }));
    expect(s().settings.providerAccounts[0].env).toEqual({ OPENAI_API_KEY: "sk-old" });
    expect(set_secrets).toHaveBeenCalledWith("codex-primary", { OPENAI_API_KEY: "sk-old" });
    await settle(350);
    expect(saved_documents()).toHaveLength(1);
    expect(JSON.stringify(saved_documents())).not.toContain("sk-old");
  });

  // An answer of the credential store that the test gives when it likes.
  function held_reads() {
    const waiting = new Map<string, (env: Record<string, string>) => void>();
    get_secrets.mockImplementation((id) => new Promise((resolve) => waiting.set(id, resolve)));
    return (id: string, env: Record<string, string>) => waiting.get(id)!(env);
  }

  it("saves as soon as the document is restored, while the credential store has not answered", async () => {
    get_secrets.mockImplementation(() => new Promise(() => {}));
    const { s } = await boot(with_names({ OPENAI_API_KEY: "" }));
    expect(document.documentElement.dataset.workspaceBoot).toBe("restored");
    s().openWorkspaceSession(project("p1"), summary("p1"));
    await settle(350);
    expect(saved_documents()).toHaveLength(1);
    expect(saved_documents()[0].project?.id).toBe("p1");
  });

  it("fills the accounts when their entries arrive and never writes blanks over an entry not read yet", async () => {
    const answer = held_reads();
    const { s } = await boot(with_names({ OPENAI_API_KEY: "", OPENAI_BASE_URL: "" }));
    // Changes before the entry arrived: the view, and a variable typed into the account.
    s().setView("open");
    s().updateProviderAccount("codex-primary", { env: { OPENAI_API_KEY: "", OPENAI_BASE_URL: "", EXTRA: "1" } });
    await settle(350);
    expect(saved_documents()).toHaveLength(1);
    expect(set_secrets).not.toHaveBeenCalled();
    expect(delete_secrets).not.toHaveBeenCalled();

    answer("codex-primary", { OPENAI_API_KEY: "sk-1", OPENAI_BASE_URL: "http://b" });
    await settle();
    expect(s().settings.providerAccounts[0].env).toEqual({ OPENAI_API_KEY: "sk-1", OPENAI_BASE_URL: "http://b", EXTRA: "1" });
    // What was typed meanwhile joins what the entry held; the late fill itself is no save.
    expect(set_secrets).toHaveBeenCalledTimes(1);
    expect(set_secrets).toHaveBeenCalledWith("codex-primary", { OPENAI_API_KEY: "sk-1", OPENAI_BASE_URL: "http://b", EXTRA: "1" });
    // The typed value, kept in the document until then, leaves it with one more save.
    expect(saved_documents()[0].settings!.providerAccounts![0].env).toMatchObject({ EXTRA: "1" });
    await settle(1000);
    expect(saved_documents()).toHaveLength(2);
    expect(saved_documents()[1].settings!.providerAccounts![0].env).toEqual({ OPENAI_API_KEY: "", OPENAI_BASE_URL: "", EXTRA: "" });
  });

  it("says once that entries could not be read, leaves their values empty and writes nothing over them", async () => {
    get_secrets.mockRejectedValue("The keyring did not answer within 5 s.");
    const { s } = await boot({
      project: null,
      settings: { providerAccounts: default_settings().providerAccounts.map((a) => ({ ...a, env: { KEY: "" } })) },
    });
    expect(useSecretsNotice.getState().text).toBe(`The keyring did not answer within 5 s. ${UNREAD} ${RETRY}`);
    useSecretsNotice.setState({ text: null });
    s().updateProviderAccount("codex-primary", { env: { KEY: "", NEW: "typed" } });
    await settle(350);
    s().setView("open");
    await settle(350);
    expect(s().settings.providerAccounts.map((a) => a.env.KEY)).toEqual(["", ""]);
    expect(saved_documents()).toHaveLength(2);
    expect(set_secrets).not.toHaveBeenCalled();
    expect(delete_secrets).not.toHaveBeenCalled();
    // Read again before the account's write, yet the failure is said only once.
    expect(get_secrets.mock.calls.length).toBeGreaterThan(2);
    // What was typed is kept in the document meanwhile, and the notice says it is not saved yet.
    expect(saved_documents().map((d) => d.settings!.providerAccounts![0].env)).toEqual([
      { KEY: "", NEW: "typed" },
      { KEY: "", NEW: "typed" },
    ]);
    expect(useSecretsNotice.getState().text).toBe(`The keyring did not answer within 5 s. ${UNREAD} ${RETRY} ${UNSAVED}`);
  });

  it("reads a failed entry again only before its account's next write", async () => {
    get_secrets.mockRejectedValue("Credential store: locked");
    const { s } = await boot({
      project: null,
      settings: { providerAccounts: default_settings().providerAccounts.map((a) => ({ ...a, env: { KEY: "" } })) },
    });
    const reads = () => get_secrets.mock.calls.map(([id]) => id);
    expect(reads().sort()).toEqual(["claude-primary", "codex-primary"]);
    for (const view of ["open", "tasks", "settings"] as const) {
      s().setView(view);
      await settle(350);
    }
    expect(reads()).toHaveLength(2);
    s().updateProviderAccount("claude-primary", { env: { KEY: "", A: "1" } });
    await settle(350);
    expect(reads().slice(2)).toEqual(["claude-primary"]);
    s().setView("open");
    await settle(350);
    expect(reads()).toHaveLength(3);
    s().updateProviderAccount("claude-primary", { env: { KEY: "", A: "2" } });
    await settle(350);
    expect(reads().slice(3)).toEqual(["claude-primary"]);
    expect(set_secrets).not.toHaveBeenCalled();
  });

  it("keeps a value typed before the entry was read in the saved document until the keyring holds it", async () => {
    const answer = held_reads();
    const { s } = await boot(with_names({ KEY: "" }));
    s().updateProviderAccount("codex-primary", { env: { KEY: "", NEW: "typed" } });
    await settle(350);
    expect(saved_documents().at(-1)!.settings!.providerAccounts![0].env).toEqual({ KEY: "", NEW: "typed" });
    expect(useSecretsNotice.getState()).toMatchObject({ title: "Provider account values not saved yet", text: UNSAVED });

    answer("codex-primary", { KEY: "kept" });
    await settle();
    expect(set_secrets).toHaveBeenCalledWith("codex-primary", { KEY: "kept", NEW: "typed" });
    s().setView("open");
    await settle(350);
    expect(saved_documents().at(-1)!.settings!.providerAccounts![0].env).toEqual({ KEY: "", NEW: "" });
    expect(JSON.stringify(saved_documents().at(-1))).not.toContain("kept");
    expect(useSecretsNotice.getState().text).toBeNull();
  });

  it("leaves the stored document's values in the database until the keyring holds them", async () => {
    // The entry cannot be read: every save keeps the values.
    get_secrets.mockRejectedValue("Credential store: locked");
    const first = await boot(with_names({ OPENAI_API_KEY: "sk-old", EMPTY: "" }));
    first.s().setView("open");
    await settle(350);
    expect(saved_documents()[0].settings!.providerAccounts![0].env).toEqual({ OPENAI_API_KEY: "sk-old", EMPTY: "" });
    first.stop();

    // The entry is read, and its write waits: saves meanwhile keep them; once written, they leave.
    update_settings.mockClear();
    get_secrets.mockResolvedValue({});
    let written!: () => void;
    set_secrets.mockImplementation(() => new Promise((resolve) => (written = () => resolve(null))));
    const { s } = await boot(with_names({ OPENAI_API_KEY: "sk-old" }));
    expect(set_secrets).toHaveBeenCalledWith("codex-primary", { OPENAI_API_KEY: "sk-old" });
    s().setView("open");
    await settle(350);
    expect(saved_documents()).toHaveLength(1);
    expect(JSON.stringify(saved_documents()[0])).toContain("sk-old");
    written();
    await settle(350);
    expect(saved_documents()).toHaveLength(2);
    expect(JSON.stringify(saved_documents()[1])).not.toContain("sk-old");
  });

  it("puts a value whose write failed into the saved document", async () => {
    const { s } = await boot(undefined);
    set_secrets.mockRejectedValue("The keyring did not answer within 5 s.");
    s().updateProviderAccount("codex-primary", { env: { K: "v" } });
    await settle(350);
    // Written while the keyring was still asked, and kept once it failed.
    expect(saved_documents()[0].settings!.providerAccounts![0].env).toEqual({ K: "v" });
    await settle(350);
    expect(saved_documents()).toHaveLength(1);
    expect(useSecretsNotice.getState().text).toBe(UNSAVED);
    // Kept at later saves, with one retry each, and nothing more.
    s().setView("open");
    await settle(1000);
    expect(saved_documents()).toHaveLength(2);
    expect(saved_documents()[1].settings!.providerAccounts![0].env).toEqual({ K: "v" });
    expect(set_secrets).toHaveBeenCalledTimes(2);
  });

  it("reads a failed entry again before the next write, and writes once it was read", async () => {
    get_secrets.mockRejectedValueOnce("Credential store: locked").mockResolvedValue({ KEY: "kept" });
    const { s } = await boot(with_names({ KEY: "" }));
    expect(s().settings.providerAccounts[0].env).toEqual({ KEY: "" });
    s().updateProviderAccount("codex-primary", { env: { KEY: "", NEW: "typed" } });
    await settle(350);
    expect(s().settings.providerAccounts[0].env).toEqual({ KEY: "kept", NEW: "typed" });
    expect(set_secrets).toHaveBeenCalledWith("codex-primary", { KEY: "kept", NEW: "typed" });
    expect(useSecretsNotice.getState().text).toMatch(/^Credential store: locked\. /);
  });

  it("never overwrites an entry it could not read", async () => {
    get_secrets.mockRejectedValue("Credential store: locked");
    const { s } = await boot(with_names({ OPENAI_API_KEY: "" }));
    expect(s().settings.providerAccounts[0].env).toEqual({ OPENAI_API_KEY: "" });
    s().setView("open");
    await settle(350);
    expect(saved_documents()).toHaveLength(1);
    expect(set_secrets).not.toHaveBeenCalled();
  });

  it("retries a failed write at the next save", async () => {
    const { s } = await boot(undefined);
    set_secrets.mockRejectedValueOnce("Credential store: locked");
    s().updateProviderAccount("codex-primary", { env: { K: "v" } });
    await settle(350);
    expect(saved_documents()).toHaveLength(1);
    s().setView("open");
    await settle(350);
    expect(set_secrets).toHaveBeenCalledTimes(2);
    expect(set_secrets).toHaveBeenLastCalledWith("codex-primary", { K: "v" });
  });

  // A write the test ends when it likes, as a keyring's unlock prompt does.
  function held_writes() {
    const pending: Array<{ resolve: (v: null) => void; reject: (e: string) => void }> = [];
    set_secrets.mockImplementation(() => new Promise((resolve, reject) => pending.push({ resolve, reject })));
    return pending;
  }
  const claude_env = () => saved_documents().at(-1)!.settings!.providerAccounts![1].env;

  it.each([
    { name: "waits at the keyring's unlock prompt", first: "waits" },
    { name: "failed before a later write succeeds", first: "fails" },
  ] as const)("keeps a typed value that $name in every save, and once the keyring holds it saves at once without it", async ({ first }) => {
    const writes = held_writes();
    const { s } = await boot(undefined);
    s().updateProviderAccount("claude-primary", { env: { ANTHROPIC_API_KEY: "sk-typed" } });
    await settle(350);
    expect(writes).toHaveLength(1);
    expect(claude_env()).toEqual({ ANTHROPIC_API_KEY: "sk-typed" });
    expect(useSecretsNotice.getState()).toMatchObject({ title: "Provider account values not saved yet", text: UNSAVED });
    if (first === "fails") {
      writes[0].reject("The keyring stayed locked: its unlock prompt was dismissed.");
      await settle();
    }
    s().setView("open");
    await settle(350);
    expect(claude_env()).toEqual({ ANTHROPIC_API_KEY: "sk-typed" });
    expect(useSecretsNotice.getState().text).toBe(UNSAVED);

    const saves = saved_documents().length;
    writes.at(-1)!.resolve(null);
    await settle(350);
    expect(saved_documents()).toHaveLength(saves + 1);
    expect(claude_env()).toEqual({ ANTHROPIC_API_KEY: "" });
    expect(useSecretsNotice.getState().text).toBeNull();
  });
});
