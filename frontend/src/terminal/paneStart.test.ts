import { afterEach, describe, expect, it, vi } from "vitest";

import { agent, pane } from "../testing/testFixtures";
import { start_agent_in_pane } from "../store/agentLaunch";
import { deferred } from "../testing/testPromise";
import { paneSizeCache, start_pane, type PaneStartContext } from "./paneStart";

type ExitListener = (payload: { paneId: string; processId: number; status: string; message: string | null }) => void;

function context(spawn = vi.fn(() => Promise.resolve(null))) {
  const resize = vi.fn(() => Promise.resolve(null));
  // The end events of each pane, as the terminal service passes them on.
  const exitListeners = new Map<string, Set<ExitListener>>();
  const onExitForSession = vi.fn((paneId: string, listener: ExitListener) => {
    const set = exitListeners.get(paneId) ?? new Set<ExitListener>();
    set.add(listener);
    exitListeners.set(paneId, set);
    return () => set.delete(listener);
  });
  const end = (paneId: string, processId: number) =>
    exitListeners.get(paneId)?.forEach((listener) => listener({ paneId, processId, status: "exited", message: null }));
  const startAgent = vi.fn(() => Promise.resolve());
  const state = {
    settings: { requireDangerousConfirmation: true, providerAccounts: [] },
    tasks: [],
    assignPane: vi.fn(),
    updateAgent: vi.fn(),
  };
  const ctx: PaneStartContext = { state, terminal: { spawn, resize, onExitForSession }, startAgent };
  return { ctx, spawn, resize, startAgent, state, end, exitListeners };
}

afterEach(() => paneSizeCache.clear());

describe("start_pane", () => {
  it("starts a plain pane's shell with its cwd, its shell when set and the cached size", async () => {
    const { ctx, spawn, state } = context();
    paneSizeCache.set("p1", { cols: 100, rows: 30 });
    expect(await start_pane(pane("p1", { cwd: "/w", shell: "/bin/zsh" }), undefined, ctx)).toEqual({ ok: true });
    expect(spawn).toHaveBeenCalledWith("p1", { cwd: "/w", shell: "/bin/zsh", cols: 100, rows: 30 });
    expect(state.assignPane).toHaveBeenCalledWith("p1", { status: "running" });

    await start_pane(pane("p2", { shell: "" }), undefined, ctx);
    expect(spawn).toHaveBeenLastCalledWith("p2", { cwd: "/work", shell: undefined, cols: undefined, rows: undefined });
  });

  it("starts a bound agent through its launch, not a shell", async () => {
    const { ctx, spawn, startAgent, state } = context();
    const a = agent("a1");
    paneSizeCache.set("p1", { cols: 90, rows: 20 });
    await start_pane(pane("p1", { agentId: "a1" }), a, ctx);
    expect(startAgent).toHaveBeenCalledWith(state, expect.objectContaining({ id: "p1" }), a, { cols: 90, rows: 20 }, undefined, expect.any(Function));
    expect(spawn).not.toHaveBeenCalled();
  });

  it("starts once while a start of the same pane is on its way, and again after it settled", async () => {
    const first = deferred<null>();
    const spawn = vi.fn().mockReturnValueOnce(first.promise).mockResolvedValue(null);
    const { ctx } = context(spawn);
    const a = start_pane(pane("p1"), undefined, ctx);
    const b = start_pane(pane("p1"), undefined, ctx);
    await start_pane(pane("other"), undefined, ctx);
    expect(spawn.mock.calls.map((call) => call[0])).toEqual(["p1", "other"]);
    first.resolve(null);
    expect(await a).toEqual({ ok: true });
    expect(await b).toEqual({ ok: true });
    await start_pane(pane("p1"), undefined, ctx);
    expect(spawn).toHaveBeenCalledTimes(3);
  });

  it("answers the error text of a failed start and leaves the pane as it was", async () => {
    const { ctx, state } = context(vi.fn(() => Promise.reject("No such file or directory")));
    expect(await start_pane(pane("p1"), undefined, ctx)).toEqual({ ok: false, error: "No such file or directory" });
    expect(state.assignPane).not.toHaveBeenCalled();
    (ctx.startAgent as ReturnType<typeof vi.fn>).mockRejectedValueOnce(new Error("launch failed"));
    expect(await start_pane(pane("p2"), agent("a1"), ctx)).toEqual({ ok: false, error: "launch failed" });
  });

  it("sends the size of a fit that landed while the start was on its way", async () => {
    const pending = deferred<null>();
    const { ctx, resize } = context(vi.fn(() => pending.promise));
    const started = start_pane(pane("p1"), undefined, ctx);
    paneSizeCache.set("p1", { cols: 132, rows: 41 });
    pending.resolve(null);
    await started;
    expect(resize).toHaveBeenCalledWith("p1", 132, 41);

    // The size the start already carried is not sent twice.
    resize.mockClear();
    await start_pane(pane("p1"), undefined, ctx);
    expect(resize).not.toHaveBeenCalled();
  });

  it("sets running after the answer only while the process has not ended meanwhile", async () => {
    // [what ended before the answer came, whether the pane is set running]
    const cases: Array<[string, number | undefined, number | undefined, boolean]> = [
      ["nothing ended", undefined, undefined, true],
      ["the new process ended at once", undefined, 8, false],
      ["the pane's earlier process ended (its kill)", 5, 5, true],
      ["the new process after an earlier one", 5, 9, false],
    ];
    for (const [what, earlier, endedId, running] of cases) {
      const pending = deferred<null>();
      const { ctx, state, end, exitListeners } = context(vi.fn(() => pending.promise));
      const started = start_pane(pane("p1", { processId: earlier }), undefined, ctx);
      if (endedId !== undefined) end("p1", endedId);
      pending.resolve(null);
      expect(await started, what).toEqual({ ok: true });
      expect(state.assignPane.mock.calls.some(([, patch]) => patch.status === "running"), what).toBe(running);
      expect(exitListeners.get("p1")?.size ?? 0, what).toBe(0);
    }
  });

  it("tells an agent launch whether its process ended before the answer", async () => {
    const { ctx, state, end } = context();
    const run = deferred<null>();
    const launched = vi.fn(() => run.promise);
    ctx.startAgent = (s, p, a, size, _run, hasEnded) => start_agent_in_pane(s, p, a, size, launched, hasEnded);
    const started = start_pane(pane("p1", { agentId: "a1", title: "T" }), agent("a1"), ctx);
    end("p1", 3);
    run.resolve(null);
    await started;
    expect(state.assignPane.mock.calls.some(([, patch]) => patch.status === "running")).toBe(false);
    expect(state.updateAgent).not.toHaveBeenCalledWith("a1", expect.objectContaining({ status: "running" }));
  });
});
