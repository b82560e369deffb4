// What the cloud-sync section derives from its store and the settings copy.
import type { ApiKeyStatus, SyncStatus } from "../lib/commands";
import type { SettingsBadgeTone } from "../ui";

interface KeyFacts {
  configured: boolean;
  source: string;
}

export function key_facts(keyStatus: ApiKeyStatus | null, status: SyncStatus | null): KeyFacts {
  return {
    configured: keyStatus?.configured ?? status?.configured ?? false,
    source: keyStatus?.source ?? status?.keySource ?? "none",
  };
}

// The list with the id removed when it is there, else appended; each id stays once.
export function toggled_ids(ids: readonly string[] | undefined, id: string): string[] {
  const list = ids ?? [];
  return list.includes(id) ? list.filter((x) => x !== id) : [...list, id];
}

interface StatusFacts {
  description: string;
  tone: SettingsBadgeTone;
  label: "Ready" | "Inactive";
}

export function status_facts(error: string | null, status: SyncStatus | null, enabled: boolean, configured: boolean): StatusFacts {
  const problem = error ?? status?.lastError ?? null;
  const ready = enabled && configured;
  return {
    description: problem ?? "Ready",
    tone: problem ? "danger" : ready ? "success" : "neutral",
    label: ready ? "Ready" : "Inactive",
  };
}

// The last cursor as a local date and time; a text that is no date is shown as it is.
export function last_sync_text(lastSyncAt: string | null | undefined, locale?: string): string {
  if (lastSyncAt == null) return "No completed sync yet.";
  const when = new Date(lastSyncAt);
  return Number.isNaN(when.getTime()) ? lastSyncAt : when.toLocaleString(locale);
}
