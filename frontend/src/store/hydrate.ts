// Restoring the store from a saved workspace document.
import { clamp_layout_count, default_settings } from "./defaults";
import { normalize_agent, normalize_history_entry, normalize_pane } from "./normalize";
import type { AppSettings, WorkspaceDocument, WorkspaceFields } from "./types";

// Members of the settings whose null in a document keeps the current value.
const KNOWN_SETTINGS: ReadonlySet<string> = new Set(Object.keys(default_settings()));

function present<T>(value: T | null | undefined): value is T {
  return value !== undefined && value !== null;
}

// Lays the saved settings over the current ones. Members the saved object lacks keep their
// current values, so a document from an older version gains new settings with their defaults.
function restore_settings(current: AppSettings, saved: WorkspaceDocument["settings"]): AppSettings {
  if (!present(saved)) return { ...current };
  const merged: Record<string, unknown> = { ...current };
  for (const [key, value] of Object.entries(saved)) {
    if (value === undefined) continue;
    // A null in place of a typed setting would break every reader of it.
    if (value === null && KNOWN_SETTINGS.has(key)) continue;
    merged[key] = value;
  }
  return merged as unknown as AppSettings;
}

// The store fields a document restores; `activePaneId`, `maximizedPaneId`, `collapsedPaneIds`
// and `git` with its `gitProjectId` are left as they are (and the kept output, in its own store).
export function hydrated_fields(current: WorkspaceFields, doc: WorkspaceDocument): Partial<WorkspaceFields> {
  const next: Partial<WorkspaceFields> = { view: "welcome" };
  if (present(doc.project)) next.project = doc.project;
  if (present(doc.projectSummary)) next.projectSummary = doc.projectSummary;
  if (present(doc.workspaceHistory)) next.workspaceHistory = doc.workspaceHistory.map(normalize_history_entry);
  if (present(doc.layoutCount)) next.layoutCount = clamp_layout_count(doc.layoutCount);
  if (present(doc.terminalLayout)) next.terminalLayout = doc.terminalLayout;
  if (present(doc.rightDockTab)) next.rightDockTab = doc.rightDockTab;
  if (present(doc.promptHistory)) next.promptHistory = doc.promptHistory;
  if (present(doc.previewUrl)) next.previewUrl = doc.previewUrl;
  if (present(doc.previewDraftUrl)) next.previewDraftUrl = doc.previewDraftUrl;
  else if (present(doc.previewUrl)) next.previewDraftUrl = doc.previewUrl;
  if (present(doc.activeMissionId)) next.activeMissionId = doc.activeMissionId;
  if (present(doc.missions)) next.missions = doc.missions;
  if (present(doc.tasks)) next.tasks = doc.tasks;
  if (present(doc.agents)) next.agents = doc.agents.map(normalize_agent);
  if (present(doc.panes)) next.panes = doc.panes.map(normalize_pane);
  next.settings = restore_settings(current.settings, doc.settings);
  return next;
}
