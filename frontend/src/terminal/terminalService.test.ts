import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TerminalStatusPayload } from "./terminalEvents";
import { DESKTOP_RUNTIME_REQUIRED } from "../lib/commands";
import { useWorkspaceStore } from "../store/workspaceStore";
import { create_terminal_service, sessionBuffers, TerminalService, type TerminalBackend } from "./terminalService";
// The main window's code installs the page's hooks as it loads.
import "../app/MainWindowApp";
import { measure_emulator } from "./emulatorBench";

type Handler = (event: { payload: unknown }) => void;

// A bridge stand-in: records subscriptions and lets a test raise events, on a timer as the
// program would.
function fake_backend(inside = true) {
  const handlers = new Map<string, Handler[]>();
  const failNext = new Set<string>();
  const backend = {
    is_inside_app: vi.fn(() => inside),
    listen_event: vi.fn((event: string, handler: Handler) => {
      if (failNext.delete(event)) return Promise.reject(new Error("no listen"));
      handlers.set(event, [...(handlers.get(event) ?? []), handler]);
      return Promise.resolve(() => {});
    }),
    spawn_shell: vi.fn().mockResolvedValue(null),
    write_to_process: vi.fn().mockResolvedValue(null),
    resize_terminal: vi.fn().mockResolvedValue(null),
    kill_process: vi.fn().mockResolvedValue(null),
    get_cwd: vi.fn().mockResolvedValue("/w"),
    get_cwds: vi.fn().mockResolvedValue({}),
    detect_shells: vi.fn().mockResolvedValue([]),
  };
  return {
    backend: backend as unknown as TerminalBackend & typeof backend,
    handlers,
    failNext,
    emit(event: string, payload: unknown, delay = 0) {
      setTimeout(() => (handlers.get(event) ?? []).forEach((h) => h({ payload })), delay);
    },
  };
}

const status = (paneId: string, s: string, message: string | null = null): TerminalStatusPayload => ({
  paneId,
  processId: 1,
  status: s,
  message,
});

describe("TerminalService", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("passes a pane's end events to that pane's subscribers only, surviving a throwing one", async () => {
    const f = fake_backend();
    const service = create_terminal_service(f.backend);
    const seen: string[] = [];
    service.onExitForSession("a", () => {
      throw new Error("boom");
    });
    const stopA = service.onExitForSession("a", (p) => seen.push(`a:${p.status}`));
    service.onExitForSession("b", (p) => seen.push(`b:${p.status}`));

    f.emit("terminal-status", status("a", "exited"), 10);
    f.emit("terminal-status", status("b", "failed", "x"), 20);
    await vi.advanceTimersByTimeAsync(20);
    stopA();
    f.emit("terminal-status", status("a", "exited"), 5);
    await vi.advanceTimersByTimeAsync(5);

    expect(seen).toEqual(["a:exited", "b:failed"]);
    // Subscribed once, however many subscribers.
    expect(f.backend.listen_event).toHaveBeenCalledTimes(1);
  });

  it("passes end events to exit subscribers but never a running one", async () => {
    const f = fake_backend();
    const service = create_terminal_service(f.backend);
    const mine = vi.fn();
    const other = vi.fn();
    service.onExitForSession("a", mine);
    service.onExitForSession("b", other);

    f.emit("terminal-status", status("a", "running"), 1);
    f.emit("terminal-status", status("a", "exited"), 2);
    f.emit("terminal-status", status("a", "failed", "x"), 3);
    await vi.advanceTimersByTimeAsync(3);

    expect(mine.mock.calls.map((c) => c[0].status)).toEqual(["exited", "failed"]);
    expect(other).not.toHaveBeenCalled();
    // The output events are the router's: the service does not hear them.
    expect(f.handlers.has("terminal-output")).toBe(false);
  });

  it("subscribes again after a failed subscription, and once only after one that worked", async () => {
    const f = fake_backend();
    f.failNext.add("terminal-status");
    const service = create_terminal_service(f.backend);
    const exit = vi.fn();
    service.onExitForSession("a", exit);
    await vi.advanceTimersByTimeAsync(0);
    expect(f.handlers.get("terminal-status")).toBeUndefined();
    service.onExitForSession("a", exit);
    await vi.advanceTimersByTimeAsync(0);
    await service.spawn("a", { cwd: "/w" });

    expect(f.backend.listen_event).toHaveBeenCalledTimes(2);
    expect(f.handlers.get("terminal-status")).toHaveLength(1);
    f.emit("terminal-status", status("a", "exited"));
    await vi.advanceTimersByTimeAsync(0);
    expect(exit).toHaveBeenCalledTimes(1);
  });

  it("outside the program subscribes nothing and the queries give their fallbacks", async () => {
    const f = fake_backend(false);
    const service = create_terminal_service(f.backend);
    service.onExitForSession("p", () => {});
    expect(f.backend.listen_event).not.toHaveBeenCalled();

    // The real queries and wrappers refuse without a bridge.
    expect(window.__QUILLMOOR__).toBeUndefined();
    await expect(TerminalService.getCwd("p")).resolves.toBeNull();
    await expect(TerminalService.getCwds()).resolves.toEqual({});
    await expect(TerminalService.detectShells()).resolves.toEqual([]);
    await expect(TerminalService.write("p", "x")).rejects.toThrow(DESKTOP_RUNTIME_REQUIRED);
  });

  it("sends a size to spawn_shell only when both members are non-zero", async () => {
    const f = fake_backend();
    const service = create_terminal_service(f.backend);
    await service.spawn("p", { cwd: "/w", cols: 80 });
    await service.spawn("p", { cwd: "/w", shell: "/bin/bash", cols: 80, rows: 0 });
    await service.spawn("p", { cwd: "/w", cols: 100, rows: 30 });
    expect(f.backend.spawn_shell.mock.calls).toEqual([
      ["p", "/w", undefined, undefined],
      ["p", "/w", "/bin/bash", undefined],
      ["p", "/w", undefined, { cols: 100, rows: 30 }],
    ]);
    // Spawning installs the listener too.
    expect(f.backend.listen_event).toHaveBeenCalledTimes(1);
  });

  it("routes the command operations to their wrappers", async () => {
    const f = fake_backend();
    const service = create_terminal_service(f.backend);
    await service.write("p", "ls\r");
    await service.resize("p", 90, 20);
    await service.destroy("p");
    await service.getCwd("p");
    expect(f.backend.write_to_process).toHaveBeenCalledWith("p", "ls\r");
    expect(f.backend.resize_terminal).toHaveBeenCalledWith("p", 90, 20);
    expect(f.backend.kill_process).toHaveBeenCalledWith("p");
    expect(f.backend.get_cwd).toHaveBeenCalledWith("p");
  });
});

describe("sessionBuffers and the global object", () => {
  it("loads a pane's stored chunks joined, or the empty text", () => {
    useWorkspaceStore.getState().appendTerminalOutput("p1", "hello ");
    useWorkspaceStore.getState().appendTerminalOutput("p1", "world");
    expect(sessionBuffers.load("p1")).toBe("hello world");
    expect(sessionBuffers.load("p2")).toBe("");
  });

  it("lets output on its way to the store in before it loads, until the flusher is removed", () => {
    const flush = vi.fn((paneId: string) => useWorkspaceStore.getState().appendTerminalOutput(paneId, "late"));
    const stop = sessionBuffers.beforeLoad(flush);
    expect(sessionBuffers.load("p3")).toBe("late");
    stop();
    expect(sessionBuffers.load("p3")).toBe("late");
    expect(flush.mock.calls).toEqual([["p3"]]);
  });

  it("sets the global object once at load", () => {
    expect(window.__QUILLMOOR_TERMINAL__?.terminal).toBe(TerminalService);
    expect(window.__QUILLMOOR_TERMINAL__?.sessionBuffers).toBe(sessionBuffers);
    expect(window.__QUILLMOOR_EMULATOR_BENCH__).toBe(measure_emulator);
  });
});
