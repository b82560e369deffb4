// The main window's keyboard shortcuts: one keydown handler on the window. Every matched row
// prevents the key's default action, also when its condition does not hold.
import { BROWSER_FOCUS_URL_EVENT, BROWSER_NAV_EVENT } from "../browser/browserEvents";
import type { Project } from "../lib/records";
import type { Pane, ViewId } from "../store/types";

export const TOGGLE_SIDE_PANEL_EVENT = "ovl:toggle-side-panel";

export interface ShortcutState {
  project: Pick<Project, "path"> | null;
  panes: Pane[];
  activePaneId?: string | null;
  setView(view: ViewId): void;
  createPane(cwd: string, title: string): unknown;
  addPaneAfter(paneId: string): void;
  addPaneBelow(paneId: string): void;
  removePane(paneId: string): void;
}

export interface ShortcutEnv {
  getState(): ShortcutState;
  destroyPane(paneId: string): Promise<unknown>;
  toggleMaximize(): void;
  dispatch(event: Event): void;
}

function has_command_modifier(event: KeyboardEvent): boolean {
  return event.ctrlKey || event.metaKey;
}

export function is_text_input_target(target: EventTarget | null): boolean {
  if (typeof HTMLElement === "undefined" || !(target instanceof HTMLElement)) return false;
  if (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.tagName === "SELECT") return true;
  if (target.isContentEditable) return true;
  // Some DOMs (tests) lack isContentEditable; read the attribute up the tree instead.
  const host = target.closest("[contenteditable]");
  const value = host?.getAttribute("contenteditable");
  return value !== undefined && value !== null && value.toLowerCase() !== "false";
}

function current_pane(state: ShortcutState): Pane | undefined {
  return state.panes.find((pane) => pane.id === state.activePaneId) ?? state.panes[0];
}

type Shift = "held" | "not held" | "either";

interface ShortcutRow {
  key: string;
  shift: Shift;
  outsideTextFieldsOnly: boolean;
  run(env: ShortcutEnv, shiftHeld: boolean): void;
}

const browserNav = (action: "back" | "forward" | "reload") => (env: ShortcutEnv) =>
  env.dispatch(new CustomEvent(BROWSER_NAV_EVENT, { detail: { action } }));

const viewWithProject = (view: ViewId) => (env: ShortcutEnv) => {
  const state = env.getState();
  if (state.project) state.setView(view);
};

const SHORTCUT_ROWS: readonly ShortcutRow[] = [
  { key: "l", shift: "not held", outsideTextFieldsOnly: false, run: (env) => env.dispatch(new CustomEvent(BROWSER_FOCUS_URL_EVENT)) },
  { key: "b", shift: "held", outsideTextFieldsOnly: false, run: (env) => env.dispatch(new CustomEvent(TOGGLE_SIDE_PANEL_EVENT)) },
  { key: ",", shift: "either", outsideTextFieldsOnly: false, run: (env) => env.getState().setView("settings") },
  { key: "1", shift: "either", outsideTextFieldsOnly: true, run: viewWithProject("workspace") },
  { key: "2", shift: "either", outsideTextFieldsOnly: true, run: viewWithProject("tasks") },
  { key: "3", shift: "either", outsideTextFieldsOnly: true, run: (env) => env.getState().setView("memory") },
  { key: "t", shift: "not held", outsideTextFieldsOnly: true, run: (env) => env.getState().setView("open") },
  {
    key: "n",
    shift: "not held",
    outsideTextFieldsOnly: true,
    run: (env) => {
      const state = env.getState();
      if (state.project) state.createPane(state.project.path, `Pane ${state.panes.length + 1}`);
    },
  },
  {
    key: "d",
    shift: "either",
    outsideTextFieldsOnly: true,
    run: (env, shiftHeld) => {
      const state = env.getState();
      const pane = current_pane(state);
      if (!pane) return;
      if (shiftHeld) state.addPaneBelow(pane.id);
      else state.addPaneAfter(pane.id);
    },
  },
  {
    key: "w",
    shift: "not held",
    outsideTextFieldsOnly: true,
    run: (env) => {
      const state = env.getState();
      const pane = current_pane(state);
      if (!pane) return;
      state.removePane(pane.id);
      try {
        env.destroyPane(pane.id).catch(() => {});
      } catch {
        // the pane stays removed from the store
      }
    },
  },
  { key: "[", shift: "either", outsideTextFieldsOnly: true, run: browserNav("back") },
  { key: "]", shift: "either", outsideTextFieldsOnly: true, run: browserNav("forward") },
  { key: "r", shift: "not held", outsideTextFieldsOnly: true, run: browserNav("reload") },
];

function shift_fits(shift: Shift, held: boolean): boolean {
  return shift === "either" || (shift === "held") === held;
}

export function handle_global_shortcut(event: KeyboardEvent, env: ShortcutEnv): void {
  if (event.key === "F11") {
    event.preventDefault();
    env.toggleMaximize();
    return;
  }
  if (!has_command_modifier(event)) return;
  const key = typeof event.key === "string" ? event.key.toLowerCase() : "";
  const inTextField = is_text_input_target(event.target);
  const row = SHORTCUT_ROWS.find(
    (candidate) =>
      candidate.key === key &&
      shift_fits(candidate.shift, event.shiftKey) &&
      !(candidate.outsideTextFieldsOnly && inTextField),
  );
  if (!row) return;
  event.preventDefault();
  row.run(env, event.shiftKey);
}
