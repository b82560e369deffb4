// The browser's tabs and recent sites: pure operations on the list, and their local storage.
import { read_pref, write_pref } from "../lib/localPrefs";
import { display_host, is_restorable_address, normalize_browser_input } from "./address";

export interface BrowserTab {
  id: string;
  url: string;
  title: string;
  isLoading: boolean;
  loadFailed?: boolean;
  history: string[];
  historyIndex: number;
}

interface RecentSite {
  url: string;
  title: string;
  visitedAt: number;
}

export interface TabsState {
  tabs: BrowserTab[];
  activeId: string | null;
}

export const TABS_KEY = "ovl-browser-tabs";
export const ACTIVE_KEY = "ovl-browser-active";
export const RECENT_KEY = "ovl-browser-recent";
const RECENT_LIMIT = 8;

function read_array(key: string): unknown[] {
  try {
    const value: unknown = JSON.parse(read_pref(key) ?? "null");
    return Array.isArray(value) ? value : [];
  } catch {
    return [];
  }
}

function new_tab_id(now = Date.now()): string {
  return `tab-${now}-${Math.random().toString(36).slice(2, 6)}`;
}

// The stored tabs as they were; a tab whose address is neither a web address nor empty is left out.
export function read_tabs(): TabsState {
  const tabs = read_array(TABS_KEY).filter(
    (t): t is BrowserTab =>
      typeof t === "object" && t !== null && typeof (t as BrowserTab).id === "string" && is_restorable_address((t as BrowserTab).url),
  );
  return { tabs, activeId: read_pref(ACTIVE_KEY) };
}

export function write_tabs(state: TabsState): void {
  write_pref(TABS_KEY, JSON.stringify(state.tabs));
  write_pref(ACTIVE_KEY, state.activeId);
}

export function read_recent_sites(): RecentSite[] {
  return (read_array(RECENT_KEY) as RecentSite[]).slice(0, RECENT_LIMIT);
}

function record_recent_site(url: string, title: string, now = Date.now()): void {
  if (!url) return;
  const rest = read_recent_sites().filter((s) => s.url !== url);
  write_pref(RECENT_KEY, JSON.stringify([{ url, title, visitedAt: now }, ...rest].slice(0, RECENT_LIMIT)));
}

export function open_tab(state: TabsState, text?: string, id = new_tab_id()): TabsState {
  const url = text === undefined ? "" : normalize_browser_input(text);
  const tab: BrowserTab = {
    id,
    url,
    title: url ? display_host(url) : "New tab",
    isLoading: false,
    history: url ? [url] : [],
    historyIndex: url ? 0 : -1,
  };
  if (url) record_recent_site(url, display_host(url));
  return { tabs: [...state.tabs, tab], activeId: id };
}

export function close_tab(state: TabsState, id: string): TabsState {
  const index = state.tabs.findIndex((t) => t.id === id);
  if (index < 0) return state;
  const tabs = state.tabs.filter((t) => t.id !== id);
  if (state.activeId !== id) return { tabs, activeId: state.activeId };
  const next = tabs[index - 1] ?? tabs[0] ?? null;
  return { tabs, activeId: next ? next.id : null };
}

function update(state: TabsState, id: string, change: (tab: BrowserTab) => BrowserTab | null): TabsState {
  let changed = false;
  const tabs = state.tabs.map((t) => {
    if (t.id !== id) return t;
    const next = change(t);
    if (!next) return t;
    changed = true;
    return next;
  });
  return changed ? { ...state, tabs } : state;
}

export function navigate_tab(state: TabsState, id: string, text: string): TabsState {
  const url = normalize_browser_input(text);
  if (!url) return state;
  const next = update(state, id, (t) => {
    const history = t.history.slice(0, t.historyIndex + 1);
    if (history[history.length - 1] !== url) history.push(url);
    return { ...t, history, historyIndex: history.length - 1, url, title: display_host(url), isLoading: true, loadFailed: false };
  });
  if (next !== state) record_recent_site(url, display_host(url));
  return next;
}

// Enter on the address the tab shows already: a load of the same address, which is a reload.
export function submits_current_address(tab: BrowserTab, text: string): boolean {
  return tab.url !== "" && normalize_browser_input(text) === tab.url;
}

// The tab's frame answered a document load of `url`, asked for as `requested`. The load the tab
// asked for itself may have been redirected: its entry takes the address it ended at. Any other
// load was started inside the frame (a link, a script) and is a new entry, as navigating is.
export function follow_frame(state: TabsState, id: string, requested: string, url: string): TabsState {
  return update(state, id, (t) => {
    if (url === t.url || !url) return null;
    if (requested === t.url && t.historyIndex >= 0) {
      const history = t.history.map((entry, i) => (i === t.historyIndex ? url : entry));
      return { ...t, history, url, title: display_host(url) };
    }
    const history = t.history.slice(0, t.historyIndex + 1);
    if (history[history.length - 1] !== url) history.push(url);
    return { ...t, history, historyIndex: history.length - 1, url, title: display_host(url) };
  });
}

function step(state: TabsState, id: string, by: 1 | -1): TabsState {
  return update(state, id, (t) => {
    const index = t.historyIndex + by;
    if (index < 0 || index > t.history.length - 1 || t.historyIndex < 0) return null;
    const url = t.history[index];
    return { ...t, historyIndex: index, url, title: display_host(url), isLoading: true };
  });
}

export const go_back = (state: TabsState, id: string) => step(state, id, -1);
export const go_forward = (state: TabsState, id: string) => step(state, id, 1);

export function mark_reloading(state: TabsState, id: string): TabsState {
  return update(state, id, (t) => ({ ...t, isLoading: true, loadFailed: false }));
}

export function mark_loaded(state: TabsState, id: string, failed: boolean): TabsState {
  return update(state, id, (t) => (t.isLoading === false && !!t.loadFailed === failed ? null : { ...t, isLoading: false, loadFailed: failed }));
}
