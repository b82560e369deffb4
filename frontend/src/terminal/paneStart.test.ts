import { afterEach, describe, expect, it, vi } from "vitest";

import { agent, pane } from "../store/testFixtures";
import { paneSizeCache, start_pane, type PaneStartContext } from "./paneStart";

function deferred() {
  let resolve!: (value: null) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<null>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function context(spawn = vi.fn(() => Promise.resolve(null))) {
  const resize = vi.fn(() => Promise.resolve(null));
  const startAgent = vi.fn(() => Promise.resolve());
  const state = {
    settings: { requireDangerousConfirmation: true, providerAccounts: [] },
    tasks: [],
    assignPane: vi.fn(),
    updateAgent: vi.fn(),
  };
  const ctx: PaneStartContext = { state, terminal: { spawn, resize }, startAgent };
  return { ctx, spawn, resize, startAgent, state };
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
    expect(startAgent).toHaveBeenCalledWith(state, expect.objectContaining({ id: "p1" }), a, { cols: 90, rows: 20 });
    expect(spawn).not.toHaveBeenCalled();
  });

  it("starts once while a start of the same pane is on its way, and again after it settled", async () => {
    const first = deferred();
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
    const pending = deferred();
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
});
