import { describe, expect, it, vi } from "vitest";

import { BROWSER_FOCUS_URL_EVENT, BROWSER_NAV_EVENT } from "../browser/browserEvents";
import type { Pane } from "../store/types";
import {
  handle_global_shortcut,
  is_text_input_target,
  TOGGLE_SIDE_PANEL_EVENT,
  type ShortcutEnv,
  type ShortcutState,
} from "./shortcuts";

const pane = (id: string): Pane => ({ id, workspaceId: "main", tabId: "main-build", title: id, cwd: "/p", shell: "", status: "idle" });

function setup(options: { project?: boolean; panes?: string[]; active?: string } = {}) {
  const { project = true, panes = ["a", "b", "c"], active } = options;
  const state: ShortcutState = {
    project: project ? { path: "/proj" } : null,
    panes: panes.map(pane),
    activePaneId: active,
    setView: vi.fn(),
    createPane: vi.fn(),
    addPaneAfter: vi.fn(),
    addPaneBelow: vi.fn(),
    removePane: vi.fn(),
  };
  const dispatched: Event[] = [];
  const env: ShortcutEnv = {
    getState: () => state,
    destroyPane: vi.fn(() => Promise.reject("kill failed")),
    toggleMaximize: vi.fn(),
    dispatch: (event) => dispatched.push(event),
  };
  // Every effect the handler can have, as plain values, so a row's outcome is one comparison.
  const effects = () => ({
    setView: (state.setView as ReturnType<typeof vi.fn>).mock.calls,
    createPane: (state.createPane as ReturnType<typeof vi.fn>).mock.calls,
    addPaneAfter: (state.addPaneAfter as ReturnType<typeof vi.fn>).mock.calls,
    addPaneBelow: (state.addPaneBelow as ReturnType<typeof vi.fn>).mock.calls,
    removePane: (state.removePane as ReturnType<typeof vi.fn>).mock.calls,
    destroyPane: (env.destroyPane as ReturnType<typeof vi.fn>).mock.calls,
    toggleMaximize: (env.toggleMaximize as ReturnType<typeof vi.fn>).mock.calls.length,
    dispatched: dispatched.map((e) => [e.type, (e as CustomEvent).detail ?? null]),
  });
  return { env, effects };
}

interface Effects {
  setView: unknown[][];
  createPane: unknown[][];
  addPaneAfter: unknown[][];
  addPaneBelow: unknown[][];
  removePane: unknown[][];
  destroyPane: unknown[][];
  toggleMaximize: number;
  dispatched: unknown[][];
}

const none: Effects = {
  setView: [],
  createPane: [],
  addPaneAfter: [],
  addPaneBelow: [],
  removePane: [],
  destroyPane: [],
  toggleMaximize: 0,
  dispatched: [],
};

interface Press {
  key: string;
  ctrl?: boolean;
  meta?: boolean;
  shift?: boolean;
  target?: "body" | "input" | "textarea" | "select" | "editable" | "inside-editable";
}

function press(env: ShortcutEnv, { key, ctrl = false, meta = false, shift = false, target = "body" }: Press) {
  const host = document.body.appendChild(document.createElement("div"));
  let element: HTMLElement = host;
  if (target === "input" || target === "textarea" || target === "select") {
    element = host.appendChild(document.createElement(target));
  } else if (target === "editable" || target === "inside-editable") {
    element = host.appendChild(document.createElement("div"));
    element.setAttribute("contenteditable", "true");
    if (target === "inside-editable") element = element.appendChild(document.createElement("span"));
  }
  const event = new KeyboardEvent("keydown", { key, ctrlKey: ctrl, metaKey: meta, shiftKey: shift, bubbles: true, cancelable: true });
  element.dispatchEvent(event); // gives the event its target
  handle_global_shortcut(event, env);
  host.remove();
  return event.defaultPrevented;
}

type Row = [name: string, press: Press, options: Parameters<typeof setup>[0], prevented: boolean, effects: Partial<Effects>];

const rows: Row[] = [
  ["F11 toggles maximize", { key: "F11" }, {}, true, { toggleMaximize: 1 }],
  ["F11 with Ctrl and Shift, in a text field", { key: "F11", ctrl: true, shift: true, target: "input" }, {}, true, { toggleMaximize: 1 }],
  ["a plain letter is no shortcut", { key: "n" }, {}, false, {}],
  ["Ctrl+L focuses the address field", { key: "l", ctrl: true }, {}, true, { dispatched: [[BROWSER_FOCUS_URL_EVENT, null]] }],
  ["Ctrl+L with Caps Lock", { key: "L", ctrl: true }, {}, true, { dispatched: [[BROWSER_FOCUS_URL_EVENT, null]] }],
  ["Ctrl+L in a text field", { key: "l", ctrl: true, target: "input" }, {}, true, { dispatched: [[BROWSER_FOCUS_URL_EVENT, null]] }],
  ["Ctrl+Shift+L is no shortcut", { key: "L", ctrl: true, shift: true }, {}, false, {}],
  ["Cmd+Shift+B toggles the side panel", { key: "B", meta: true, shift: true }, {}, true, { dispatched: [[TOGGLE_SIDE_PANEL_EVENT, null]] }],
  ["Ctrl+Shift+B in a text area", { key: "B", ctrl: true, shift: true, target: "textarea" }, {}, true,
    { dispatched: [[TOGGLE_SIDE_PANEL_EVENT, null]] }],
  ["Ctrl+B is no shortcut", { key: "b", ctrl: true }, {}, false, {}],
  ["Ctrl+, opens settings, also from a text field", { key: ",", ctrl: true, target: "input" }, { project: false }, true,
    { setView: [["settings"]] }],
  ["Ctrl+1 opens the workspace", { key: "1", ctrl: true }, {}, true, { setView: [["workspace"]] }],
  ["Ctrl+1 without a project", { key: "1", ctrl: true }, { project: false }, true, {}],
  ["Ctrl+1 in a text field", { key: "1", ctrl: true, target: "input" }, {}, false, {}],
  ["Ctrl+1 in an editable element", { key: "1", ctrl: true, target: "editable" }, {}, false, {}],
  ["Ctrl+1 inside an editable element", { key: "1", ctrl: true, target: "inside-editable" }, {}, false, {}],
  ["Ctrl+2 opens the task board", { key: "2", ctrl: true }, {}, true, { setView: [["tasks"]] }],
  ["Ctrl+2 without a project", { key: "2", ctrl: true }, { project: false }, true, {}],
  ["Ctrl+3 opens memory without a project", { key: "3", ctrl: true }, { project: false }, true, { setView: [["memory"]] }],
  ["Ctrl+3 in a select", { key: "3", ctrl: true, target: "select" }, {}, false, {}],
  ["Ctrl+T opens the project view", { key: "t", ctrl: true }, {}, true, { setView: [["open"]] }],
  ["Ctrl+Shift+T is no shortcut", { key: "T", ctrl: true, shift: true }, {}, false, {}],
  ["Ctrl+N adds a pane", { key: "n", ctrl: true }, {}, true, { createPane: [["/proj", "Pane 4"]] }],
  ["Ctrl+N without a project", { key: "n", ctrl: true }, { project: false }, true, {}],
  ["Ctrl+Shift+N is no shortcut", { key: "N", ctrl: true, shift: true }, {}, false, {}],
  ["Ctrl+D splits the active pane", { key: "d", ctrl: true }, { active: "b" }, true, { addPaneAfter: [["b"]] }],
  ["Ctrl+Shift+D splits below", { key: "D", ctrl: true, shift: true }, { active: "b" }, true, { addPaneBelow: [["b"]] }],
  ["Ctrl+D without an active pane uses the first", { key: "d", ctrl: true }, { active: "gone" }, true, { addPaneAfter: [["a"]] }],
  ["Ctrl+D without panes", { key: "d", ctrl: true }, { panes: [] }, true, {}],
  ["Ctrl+W closes the active pane", { key: "w", ctrl: true }, { active: "c" }, true, { removePane: [["c"]], destroyPane: [["c"]] }],
  ["Ctrl+W without an active pane closes the first", { key: "w", ctrl: true }, {}, true,
    { removePane: [["a"]], destroyPane: [["a"]] }],
  ["Ctrl+W without panes", { key: "w", ctrl: true }, { panes: [] }, true, {}],
  ["Ctrl+Shift+W is no shortcut", { key: "W", ctrl: true, shift: true }, {}, false, {}],
  ["Ctrl+W in a text field", { key: "w", ctrl: true, target: "textarea" }, {}, false, {}],
  ["Ctrl+[ goes back", { key: "[", ctrl: true }, {}, true, { dispatched: [[BROWSER_NAV_EVENT, { action: "back" }]] }],
  ["Ctrl+] goes forward", { key: "]", meta: true }, {}, true, { dispatched: [[BROWSER_NAV_EVENT, { action: "forward" }]] }],
  ["Ctrl+R reloads", { key: "r", ctrl: true }, {}, true, { dispatched: [[BROWSER_NAV_EVENT, { action: "reload" }]] }],
  ["Ctrl+Shift+R is no shortcut", { key: "R", ctrl: true, shift: true }, {}, false, {}],
  ["Ctrl+R in a text field", { key: "r", ctrl: true, target: "input" }, {}, false, {}],
  ["Ctrl+K is no shortcut", { key: "k", ctrl: true }, {}, false, {}],
];

describe("handle_global_shortcut", () => {
  it.each(rows)("%s", (_name, keys, options, prevented, expected) => {
    const { env, effects } = setup(options);
    expect(press(env, keys)).toBe(prevented);
    expect(effects()).toEqual({ ...none, ...expected });
  });

  it("reads the store at the moment of the press", () => {
    const { env } = setup({ panes: [] });
    const state = env.getState();
    state.panes = [pane("x"), pane("y")];
    press(env, { key: "n", ctrl: true });
    expect(state.createPane).toHaveBeenCalledWith("/proj", "Pane 3");
  });
});

describe("is_text_input_target", () => {
  it("is true only for form fields and editable elements", () => {
    expect(is_text_input_target(document.createElement("input"))).toBe(true);
    expect(is_text_input_target(document.createElement("textarea"))).toBe(true);
    expect(is_text_input_target(document.createElement("select"))).toBe(true);
    const editable = document.createElement("div");
    editable.setAttribute("contenteditable", "");
    expect(is_text_input_target(editable)).toBe(true);
    const notEditable = document.createElement("div");
    notEditable.setAttribute("contenteditable", "false");
    expect(is_text_input_target(notEditable)).toBe(false);
    expect(is_text_input_target(document.createElement("button"))).toBe(false);
    expect(is_text_input_target(window)).toBe(false);
    expect(is_text_input_target(null)).toBe(false);
  });
});
