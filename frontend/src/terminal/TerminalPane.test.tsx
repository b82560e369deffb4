import { StrictMode } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { start_terminal_routing, type TerminalRouting } from "./terminalRouting";
import { act, by_text, click, render, type Rendered } from "../testing/testDom";
import type { QuillmoorBridge } from "../lib/bridge";
import { graphifier_preamble } from "../lib/skillPrompts";
import { agent, pane, project } from "../testing/testFixtures";
import type { Pane, WorkspaceFields } from "../store/types";
import { useTerminalOutputStore } from "../store/terminalOutput";
import { initial_workspace_fields, useWorkspaceStore } from "../store/workspaceStore";
import { paneEmulators } from "./paneEmulators";
import { reattach_live_panes } from "./paneReattach";
import { ptySizes } from "./ptySizes";
import { paneSizeCache } from "./paneStart";
import { TerminalPaneView, WELCOME_LINE } from "./TerminalPane";

// The emulator needs a canvas that jsdom lacks; this stand-in keeps what the view does with it.
const fake = vi.hoisted(() => {
  class FakeTerminal {
    static instances: FakeTerminal[] = [];
    static failNext = false;
    options: Record<string, unknown>;
    cols = 80;
    rows = 24;
    // The size of each write: a write made before any resize is at the default size.
    writtenAt: string[] = [];
    written: string[] = [];
    disposed = false;
    focused = 0;
    onDataHandler?: (data: string) => void;
    constructor(options: Record<string, unknown>) {
      if (FakeTerminal.failNext) {
        FakeTerminal.failNext = false;
        throw new Error("WebGL context lost");
      }
      this.options = { ...options };
      FakeTerminal.instances.push(this);
    }
    loadAddon(addon: { activate(term: FakeTerminal): void }) {
      addon.activate(this);
    }
    open() {}
    unicode = { activeVersion: "6" };
    // The query handlers the view registers (see queryAnswers.test.ts for what they hold).
    parser = {
      registerCsiHandler: () => ({ dispose() {} }),
      registerDcsHandler: () => ({ dispose() {} }),
      registerOscHandler: () => ({ dispose() {} }),
    };
    focus() {
      this.focused += 1;
    }
    resize(cols: number, rows: number) {
      this.cols = cols;
      this.rows = rows;
    }
    write(data: string, callback?: () => void) {
      this.written.push(data);
      this.writtenAt.push(`${this.cols}x${this.rows}`);
      queueMicrotask(() => callback?.());
    }
    scrollToBottom() {}
    keyHandler?: (event: KeyboardEvent) => boolean;
    attachCustomKeyEventHandler(handler: (event: KeyboardEvent) => boolean) {
      this.keyHandler = handler;
    }
    hasSelection() {
      return false;
    }
    getSelection() {
      return "";
    }
    onData(handler: (data: string) => void) {
      this.onDataHandler = handler;
      return { dispose: () => (this.onDataHandler = undefined) };
    }
    paste(text: string) {
      this.onDataHandler?.(text);
    }
    dispose() {
      this.disposed = true;
    }
    get text() {
      return this.written.join("");
    }
  }
  class FakeFitAddon {
    term?: FakeTerminal;
    activate(term: FakeTerminal) {
      this.term = term;
    }
    dispose() {}
    proposeDimensions() {
      return { cols: 100, rows: 30 };
    }
    fit() {
      this.term!.cols = 100;
      this.term!.rows = 30;
    }
  }
  return { FakeTerminal, FakeFitAddon };
});
vi.mock("@xterm/xterm", () => ({ Terminal: fake.FakeTerminal }));
vi.mock("@xterm/addon-fit", () => ({ FitAddon: fake.FakeFitAddon }));
vi.mock("@xterm/addon-unicode11", () => ({ Unicode11Addon: class { activate() {} dispose() {} } }));

// One program window for the whole file: the terminal service and the main window's routing
// subscribe to its events once.
const calls: Array<[string, Record<string, unknown> | undefined]> = [];
const listeners = new Map<string, Array<(event: { payload: unknown }) => void>>();
const emit = (event: string, payload: unknown) => {
  for (const handler of listeners.get(event) ?? []) handler({ payload });
};
let answer: (command: string) => Promise<unknown> = () => Promise.resolve(null);
const bridge: QuillmoorBridge = {
  label: "main",
  invoke: (command, args) => {
    calls.push([command, args]);
    return answer(command);
  },
  listen: async (event, handler) => {
    listeners.set(event, [...(listeners.get(event) ?? []), handler]);
    return () => {};
  },
  window: { minimize: async () => {}, toggleMaximize: async () => {}, close: async () => {} },
};
window.__QUILLMOOR__ = bridge;
let routing: TerminalRouting | undefined;
beforeAll(async () => {
  routing = start_terminal_routing();
  await routing.settle(true);
});
afterAll(() => {
  routing?.stop();
  delete window.__QUILLMOOR__;
});

function Grid() {
  const panes = useWorkspaceStore((s) => s.panes);
  return (
    <>
      {panes.map((p) => (
        <TerminalPaneView key={p.id} pane={p} />
      ))}
    </>
  );
}

let rendered: Rendered | undefined;
const show = (strict = false) => (rendered = render(strict ? <StrictMode><Grid /></StrictMode> : <Grid />)).container;
const hide = () => {
  rendered?.unmount();
  rendered = undefined;
};
const called = (command: string) => calls.filter(([name]) => name === command).map(([, args]) => args);
const settle = () => act(async () => {
  await vi.advanceTimersByTimeAsync(100);
});
const term = () => fake.FakeTerminal.instances.at(-1)!;
const storedPane = (id: string) => useWorkspaceStore.getState().panes.find((p) => p.id === id);

function set_panes(panes: Pane[], extra: Partial<WorkspaceFields> = {}) {
  useWorkspaceStore.setState({ ...initial_workspace_fields(), project: project("p1"), panes, ...extra });
  useTerminalOutputStore.setState({ terminalOutput: {} });
}

function drag_event(type: string, data: Record<string, string>) {
  const event = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(event, "dataTransfer", {
    value: { types: Object.keys(data), getData: (t: string) => data[t] ?? "", dropEffect: "none" },
  });
  return event;
}

function drop(root: HTMLElement, data: Record<string, string>) {
  const target = root.querySelector(".terminal-xterm")!;
  act(() => {
    target.dispatchEvent(drag_event("dragenter", data));
  });
  act(() => {
    target.dispatchEvent(drag_event("drop", data));
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  calls.length = 0;
  answer = () => Promise.resolve(null);
  fake.FakeTerminal.instances = [];
  paneSizeCache.clear();
  ptySizes.clear();
});
afterEach(() => {
  hide();
  paneEmulators.disposeAll();
  vi.useRealTimers();
});

describe("TerminalPaneView", () => {
  it("starts an idle pane's shell once under StrictMode, fits and reports its size, and greets", async () => {
    set_panes([pane("p1", { cwd: "/work/alpha" })]);
    const root = show(true);
    await settle();

    expect(called("spawn_shell")).toEqual([{ paneId: "p1", cwd: "/work/alpha" }]);
    expect(storedPane("p1")!.status).toBe("running");
    expect(called("resize_terminal")).toContainEqual({ paneId: "p1", cols: 100, rows: 30 });
    expect(ptySizes.get("p1")).toEqual({ cols: 100, rows: 30 });
    expect(paneSizeCache.get("p1")).toEqual({ cols: 100, rows: 30 });
    expect(term().text).toBe(WELCOME_LINE);
    expect(term().options).toMatchObject({ scrollback: 6000, convertEol: false, cursorBlink: true, fontSize: 11 });
    // StrictMode mounted twice: both views showed the pane's one emulator.
    expect(fake.FakeTerminal.instances).toHaveLength(1);
    expect(term().disposed).toBe(false);
    expect(by_text(root, ".terminal-floating-chip-text", "running")).toBeDefined();
    expect(root.querySelector(".terminal-floating-subtle")!.textContent).toBe("alpha");
  });

  // A page loaded while the back-end runs the pane: its view draws what the program printed before,
  // laid out at the terminal's size, and nothing starts or reaches the program.
  it("takes up a pane that runs on from before the page loaded without starting it", async () => {
    set_panes([pane("p1", { cwd: "/work/alpha" }), pane("p2")]);
    const kept = "before the reload\r\n\x1b[6n$ ";
    await act(async () => {
      await reattach_live_panes({
        listLivePanes: async () => [{ paneId: "p1", processId: 41, cols: 100, rows: 30, output: kept, outputEnd: 900 }],
        getState: () => useWorkspaceStore.getState(),
        killProcess: async () => null,
        ptySizes,
        settle: () => {},
        ensureEmulator: (paneId) => paneEmulators.ensure(paneId),
      });
    });
    // Made before any view, at the terminal's size, from the kept output.
    const made = term();
    expect(made.text).toBe(kept);
    expect(made.writtenAt).toEqual(["100x30"]);
    expect(storedPane("p1")).toMatchObject({ status: "running", processId: 41 });
    expect(storedPane("p2")!.status).toBe("idle");

    set_panes(useWorkspaceStore.getState().panes.filter((p) => p.id === "p1"));
    show();
    await settle();
    expect(fake.FakeTerminal.instances).toEqual([made]);
    expect(called("spawn_shell")).toEqual([]);
    expect(called("run_command")).toEqual([]);
    expect(called("write_to_process")).toEqual([]);
    // The view's fit found the terminal's own size.
    expect(made.cols).toBe(100);
    expect(made.rows).toBe(30);
  });

  it("keeps feeding the emulator while the page is not drawn, and lets go of what the program waited for", async () => {
    let visibility = "visible";
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
    const setVisibility = (state: string) =>
      act(() => {
        visibility = state;
        document.dispatchEvent(new Event("visibilitychange"));
      });
    try {
      set_panes([pane("p1", { status: "running", processId: 3 })]);
      show();
      await settle();
      const shown = term();
      const parse = shown.write.bind(shown);
      const stuck: Array<() => void> = [];
      shown.write = (data: string, callback?: () => void) => {
        shown.written.push(data);
        if (callback) stuck.push(callback); // parsed only when the test says so
      };
      act(() => emit("terminal-output", { paneId: "p1", data: "a".repeat(40_000), processId: 3 }));
      act(() => emit("terminal-output", { paneId: "p1", data: "b".repeat(40_000), processId: 3 }));
      await settle();
      calls.length = 0;

      setVisibility("hidden");
      // What the emulator has yet to parse is taken now, and later output as it comes.
      const acked = () => called("ack_terminal_output").reduce((sum, args) => sum + Number(args!.chars), 0);
      expect(acked()).toBe(80_000);
      act(() => emit("terminal-output", { paneId: "p1", data: "x".repeat(40_000), processId: 3 }));
      expect(acked()).toBe(120_000);
      shown.write = parse;
      for (const callback of stuck.splice(0)) act(callback);
      await settle();
      // Nothing is lost and nothing made anew: the same emulator parsed it all.
      setVisibility("visible");
      await settle();
      expect(fake.FakeTerminal.instances).toEqual([shown]);
      expect(shown.text).toBe(`${WELCOME_LINE}${"a".repeat(40_000)}${"b".repeat(40_000)}${"x".repeat(40_000)}`);
      expect(acked()).toBe(120_000);
    } finally {
      delete (document as { visibilityState?: string }).visibilityState;
    }
  });

  it("a pane that no view shows has its emulator parse its output, unpaced, until the pane leaves the store", async () => {
    set_panes([pane("p1", { status: "running", processId: 3 }), pane("p2", { status: "running", processId: 4 })]);
    act(() => emit("terminal-output", { paneId: "p2", data: "unseen\x1b[6n".repeat(4_000), processId: 4 }));
    await settle();
    const unseen = term();
    expect(unseen.text).toBe(`${WELCOME_LINE}${"unseen\x1b[6n".repeat(4_000)}`);
    // Acknowledged as it came, not when parsed.
    expect(called("ack_terminal_output")).toEqual([{ paneId: "p2", processId: 4, chars: 40_000 }]);
    show();
    await settle();
    // Its view shows the same emulator; p1's view made its own.
    expect(fake.FakeTerminal.instances).toHaveLength(2);
    expect(unseen.disposed).toBe(false);
    hide();
    act(() => useWorkspaceStore.getState().removePane("p2"));
    expect(unseen.disposed).toBe(true);
    expect(fake.FakeTerminal.instances[1].disposed).toBe(false);
    // A workspace removed takes its panes' emulators along.
    act(() => useWorkspaceStore.setState({ panes: [], workspaceHistory: [] }));
    expect(fake.FakeTerminal.instances.every((t) => t.disposed)).toBe(true);
  });

  it("passes output, ends and input between the emulator and the process; a remount shows the same emulator, not a replay", async () => {
    set_panes([pane("p1", { status: "running" })]);
    show();
    await settle();
    expect(called("spawn_shell")).toEqual([]);
    act(() => {
      emit("terminal-output", { paneId: "p1", data: "quill-42\r\n", processId: 3 });
      emit("terminal-output", { paneId: "other", data: "not mine", processId: 4 });
      emit("terminal-status", { paneId: "p1", processId: 1, status: "exited", message: null });
      emit("terminal-status", { paneId: "p1", processId: 3, status: "failed", message: "EIO" });
    });
    await settle();
    const shown = `${WELCOME_LINE}quill-42\r\n\r\n[terminal exited]\r\n\r\n[terminal failed: EIO]\r\n`;
    expect(term().text).toBe(shown);
    act(() => term().onDataHandler!("ls\r"));
    expect(called("write_to_process")).toEqual([{ paneId: "p1", input: "ls\r" }]);

    hide();
    expect(term().disposed).toBe(false);
    useTerminalOutputStore.setState({ terminalOutput: { p1: ["earlier ", "output"] } });
    show();
    await settle();
    expect(fake.FakeTerminal.instances).toHaveLength(1);
    expect(term().text).toBe(shown);
    expect(called("spawn_shell")).toEqual([]);
  });

  it("the keyboard focus follows the active pane: a mount, a maximize and a restore leave it there", async () => {
    set_panes([pane("p1", { status: "running" }), pane("p2", { status: "running" })], { activePaneId: "p2" });
    const root = show();
    await settle();
    const [first, second] = fake.FakeTerminal.instances;
    expect([first.focused, second.focused]).toEqual([0, 1]);
    const button = (label: string) => root.querySelector<HTMLElement>(`[data-pane-id="p1"] [aria-label="${label}"]`)!;
    const press = new MouseEvent("mousedown", { bubbles: true, cancelable: true });
    button("Maximize pane").dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true); // the button takes no focus
    click(button("Maximize pane"));
    await settle();
    expect(useWorkspaceStore.getState()).toMatchObject({ activePaneId: "p1", maximizedPaneId: "p1" });
    expect([first.focused, second.focused]).toEqual([1, 1]);
    click(button("Restore pane"));
    await settle();
    expect([first.focused, second.focused]).toEqual([2, 1]);
  });

  it("a skill dropped on an idle codex pane waits for its start and types preamble, prompt and Enter 800 ms later", async () => {
    const codex = agent("a1", { cliType: "codex", name: "Builder" });
    set_panes([pane("p1", { agentId: "a1", title: "Pane 1" })], { agents: [codex] });
    let launched!: (value: null) => void;
    answer = (command) => (command === "run_command" ? new Promise((resolve) => (launched = resolve)) : Promise.resolve(null));
    const root = show();
    await settle();
    expect(called("run_command")).toHaveLength(1); // the start on mount, still on its way

    const skill = JSON.stringify({ name: "review\u001b[2J", relativePath: ".codex/skills/review/SKILL.md", description: "Check\nit" });
    drop(root, { "application/x-quillmoor-skill": skill, "text/plain": "ignored" });
    await settle();
    expect(called("run_command")).toHaveLength(1); // the drop shares that start
    expect(called("run_command")[0]).toMatchObject({ paneId: "p1", command: expect.stringMatching(/^codex /) });
    await act(async () => {
      launched(null);
      await vi.advanceTimersByTimeAsync(799);
    });
    expect(called("write_to_process")).toEqual([]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    const prompt =
      "Use the review[2J skill for this task. Skill file: .codex/skills/review/SKILL.md Description: Check it " +
      "Apply the skill instructions before continuing with the current terminal task.";
    expect(called("write_to_process")).toEqual([{ paneId: "p1", input: `${graphifier_preamble}\n\n${prompt}\r` }]);
    const state = useWorkspaceStore.getState();
    expect(state.promptHistory[0]).toMatchObject({ source: "skill", prompt, target: "Pane 1" });
    expect(state.activePaneId).toBe("p1");
    expect(state.agents[0]).toMatchObject({ status: "running", assignedTerminalPane: "p1" });
  });

  it("a drop on an exited pane starts it again before typing; a failed start types nothing", async () => {
    set_panes([pane("p1", { status: "exited" })]);
    const root = show();
    await settle();
    expect(called("spawn_shell")).toEqual([]);
    drop(root, { "text/plain": "/tmp/x" });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(800);
    });
    expect(called("spawn_shell")).toHaveLength(1);
    expect(called("write_to_process")).toEqual([{ paneId: "p1", input: "/tmp/x" }]);

    act(() => useWorkspaceStore.getState().assignPane("p1", { status: "exited" }));
    answer = (command) => (command === "spawn_shell" ? Promise.reject("spawn refused") : Promise.resolve(null));
    drop(root, { "text/plain": "/tmp/y" });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(called("write_to_process")).toHaveLength(1);
    expect(root.querySelector('[role="alert"]')!.textContent).toBe("Terminal renderer failed: spawn refused");
  });

  it("types a dropped path into a running pane at once, without a line end or control codes", async () => {
    set_panes([pane("p1", { status: "running" })]);
    const root = show();
    await settle();
    drop(root, { "text/plain": "/tmp/a b.txt\n\u001b[31m" });
    await settle();
    expect(called("write_to_process")).toEqual([{ paneId: "p1", input: "/tmp/a b.txt [31m" }]);
    drop(root, { "application/x-quillmoor-file-path": "/p/x.ts", "text/plain": "other" });
    await settle();
    expect(called("write_to_process").at(-1)).toEqual({ paneId: "p1", input: "/p/x.ts" });
    // A skill payload that is not usable types nothing.
    drop(root, { "application/x-quillmoor-skill": JSON.stringify({ name: "", relativePath: "r" }) });
    await settle();
    expect(called("write_to_process")).toHaveLength(2);
  });

  it("a right click pastes the clipboard's text that the shell reads, and nothing when it has none", async () => {
    set_panes([pane("p1", { status: "running" })]);
    const root = show();
    await settle();
    const rightClick = () => {
      const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2 });
      act(() => {
        root.querySelector(".terminal-xterm")!.dispatchEvent(event);
      });
      return event;
    };
    const cases: Array<[string, () => Promise<unknown>, string[]]> = [
      ["text", () => Promise.resolve("echo pasted\n"), ["echo pasted\n"]],
      ["empty", () => Promise.resolve(""), []],
      ["refused", () => Promise.reject("Command plugin:clipboard-manager|read_text not allowed by ACL"), []],
    ];
    for (const [what, read, written] of cases) {
      calls.length = 0;
      answer = (command) => (command === "plugin:clipboard-manager|read_text" ? read() : Promise.resolve(null));
      expect(rightClick().defaultPrevented, what).toBe(true);
      await settle();
      expect(called("plugin:clipboard-manager|read_text"), what).toHaveLength(1);
      expect(called("write_to_process").map((args) => args!.input), what).toEqual(written);
    }
  });

  it("shows the overlay while a drag is over the pane", async () => {
    set_panes([pane("p1", { status: "running" })]);
    const root = show();
    await settle();
    const target = root.querySelector(".terminal-xterm")!;
    act(() => {
      target.dispatchEvent(drag_event("dragenter", { "application/x-quillmoor-skill": "{}" }));
    });
    expect(root.querySelector(".terminal-drop-label")!.textContent).toBe("Drop skill into this terminal");
    act(() => {
      target.dispatchEvent(drag_event("dragleave", {}));
    });
    expect(root.querySelector(".terminal-drop-overlay")).toBeNull();
    act(() => {
      target.dispatchEvent(drag_event("dragenter", { Files: "" }));
    });
    expect(root.querySelector(".terminal-drop-overlay")).toBeNull();
  });

  it("shows a failed start in place of the emulator and marks the agent failed", async () => {
    set_panes([pane("p1", { agentId: "a1" })], { agents: [agent("a1", { cliType: "claude" })] });
    answer = (command) => (command === "run_command" ? Promise.reject("No such file or directory (os error 2)") : Promise.resolve(null));
    const root = show();
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent).toBe("Terminal renderer failed: No such file or directory (os error 2)");
    expect(root.querySelector(".terminal-xterm")!.className).toContain("hidden");
    expect(useWorkspaceStore.getState().agents[0]).toMatchObject({ status: "failed", errorState: "No such file or directory (os error 2)" });
    // The agent's change does not start it again.
    expect(called("run_command")).toHaveLength(1);
  });

  it("shows an emulator that fails to start as the error body", async () => {
    set_panes([pane("p1", { status: "running" })]);
    fake.FakeTerminal.failNext = true;
    const root = show();
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent).toBe("Terminal renderer failed: WebGL context lost");
  });

  it("the control bar's actions act on the store without reaching the pane", async () => {
    set_panes([pane("p1", { status: "running" }), pane("p2", { status: "running" })]);
    const root = show();
    await settle();
    const bar = (label: string, index = 0) => root.querySelectorAll<HTMLElement>(`[aria-label="${label}"]`)[index];
    click(bar("Maximize pane"));
    expect(useWorkspaceStore.getState().maximizedPaneId).toBe("p1");
    expect(useWorkspaceStore.getState().activePaneId).toBe("p1");
    click(bar("Restore pane"));
    expect(useWorkspaceStore.getState().maximizedPaneId).toBeUndefined();
    click(bar("Split right"));
    expect(useWorkspaceStore.getState().panes.map((p) => p.title)).toEqual(["p1", "Pane 3", "p2"]);
    await settle();
    click(bar("Close terminal", 2));
    await settle();
    expect(useWorkspaceStore.getState().panes.map((p) => p.id)).not.toContain("p2");
    expect(called("kill_process")).toEqual([{ paneId: "p2" }]);
    click(root.querySelector(".terminal-xterm"));
    expect(useWorkspaceStore.getState().activePaneId).toBe("p1");
    expect(root.querySelector(".simple-terminal-pane")!.className).toContain("active");
  });

  it("follows the font size setting with a refit", async () => {
    set_panes([pane("p1", { status: "running" })]);
    show();
    await settle();
    const resizes = called("resize_terminal").length;
    act(() => useWorkspaceStore.getState().updateSettings({ terminalFontSize: 16 }));
    await settle();
    expect(term().options.fontSize).toBe(16);
    expect(called("resize_terminal").length).toBe(resizes + 1);
  });
});
