// Window-layout preferences of the frame, kept in the web view's local storage. A read that fails
// gives the default; a write that fails is ignored (the frame keeps the new value for this run).
import { read_pref, write_pref } from "../lib/localPrefs";
import { SIDE_PANEL_TABS, type SidePanelTab } from "../sidePanel/panelTabs";
import { MIN_PANEL_WIDTH } from "../sidePanel/panelWidth";

const SIDEBAR_COLLAPSED_KEY = "ovl-sidebar-collapsed";
const SIDE_PANEL_OPEN_KEY = "ovl-side-panel-open";
const SIDE_PANEL_VIEW_KEY = "ovl-side-panel-view";
const SIDE_PANEL_WIDTH_KEY = "ovl-side-panel-width";
const THEMES_TOAST_DISMISSED_KEY = "ovl-themes-toast-dismissed";

const DEFAULT_SIDE_PANEL_TAB: SidePanelTab = "vellin";
const DEFAULT_SIDE_PANEL_WIDTH = 420;

export function read_sidebar_shown(): boolean {
  return read_pref(SIDEBAR_COLLAPSED_KEY) !== "1";
}

export function write_sidebar_shown(shown: boolean): void {
  write_pref(SIDEBAR_COLLAPSED_KEY, shown ? "0" : "1");
}

export function read_side_panel_open(): boolean {
  return read_pref(SIDE_PANEL_OPEN_KEY) === "1";
}

export function write_side_panel_open(open: boolean): void {
  write_pref(SIDE_PANEL_OPEN_KEY, open ? "1" : "0");
}

function is_side_panel_tab(value: unknown): value is SidePanelTab {
  return typeof value === "string" && (SIDE_PANEL_TABS as readonly string[]).includes(value);
}

export function read_side_panel_tab(): SidePanelTab {
  const stored = read_pref(SIDE_PANEL_VIEW_KEY);
  return is_side_panel_tab(stored) ? stored : DEFAULT_SIDE_PANEL_TAB;
}

export function write_side_panel_tab(tab: SidePanelTab): void {
  write_pref(SIDE_PANEL_VIEW_KEY, tab);
}

// No upper bound on read: widths only come from the side panel, which keeps them in range.
export function read_side_panel_width(): number {
  const stored = read_pref(SIDE_PANEL_WIDTH_KEY);
  if (stored === null || stored.trim() === "") return DEFAULT_SIDE_PANEL_WIDTH;
  const width = Number(stored);
  return Number.isFinite(width) && width >= MIN_PANEL_WIDTH ? width : DEFAULT_SIDE_PANEL_WIDTH;
}

export function write_side_panel_width(width: number): void {
  write_pref(SIDE_PANEL_WIDTH_KEY, String(width));
}

export function read_themes_toast_dismissed(): boolean {
  return read_pref(THEMES_TOAST_DISMISSED_KEY) === "1";
}

export function write_themes_toast_dismissed(): void {
  write_pref(THEMES_TOAST_DISMISSED_KEY, "1");
}
