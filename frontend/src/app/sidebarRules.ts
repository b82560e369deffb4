import type { WorkspaceHistoryEntry } from "../store/types";

// The name a rename commits, or null when it changes nothing (blank, or the current name).
export function rename_commit_name(currentName: string, draft: string): string | null {
  const name = draft.trim();
  return name === "" || name === currentName ? null : name;
}

export function history_entry_subtitle(entry: WorkspaceHistoryEntry): string {
  const framework = entry.summary?.framework;
  if (typeof framework === "string" && framework !== "") return framework;
  const language = entry.summary?.languages?.[0];
  if (language) return language;
  return entry.project.path;
}
