// The settings page's "Cloud Sync" section: the API key, the switch for the open project, the
// status, the queue and the last sync, and actions to refresh or push at once. The key, status
// and actions go through CloudSyncStore; the switch edits the page's unsaved settings copy.
import { Cloud, KeyRound, Loader2, RefreshCw, ShieldCheck, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";

import { DEFAULT_CLOUD_SYNC_API_BASE } from "../store/defaults";
import type { Project } from "../lib/records";
import type { AppSettings } from "../store/types";
import {
  CodeChip,
  PreferenceBadgeRow,
  PreferenceCountRow,
  PreferenceGroup,
  PreferenceRow,
  SectionHeader,
  SettingsButton,
  ToggleSwitch,
} from "../ui";
import { useCloudSyncStore } from "./cloudSyncStore";
import { key_facts, last_sync_text, status_facts, toggled_ids } from "./cloudSyncView";

interface CloudSyncSettingsSectionProps {
  localSettings: AppSettings;
  setLocalSettings(settings: AppSettings): void;
  project: Project | null;
}

export function CloudSyncSettingsSection({ localSettings, setLocalSettings, project }: CloudSyncSettingsSectionProps) {
  const { status, keyStatus, loading, savingKey, syncing, error, refresh, saveApiKey, removeApiKey, syncNow } =
    useCloudSyncStore();
  const [typedKey, setTypedKey] = useState("");

  useEffect(() => {
    void useCloudSyncStore.getState().refresh();
  }, []);

  const { configured, source } = key_facts(keyStatus, status);
  const enabledIds = localSettings.cloudSyncEnabledProjectIds ?? [];
  const enabled = !!project && enabledIds.includes(project.id);
  const state = status_facts(error, status, enabled, configured);
  const pending = status?.pendingChanges ?? 0;

  const save = async () => {
    const key = typedKey;
    try {
      await saveApiKey(key);
    } finally {
      setTypedKey("");
    }
  };

  const toggleProject = () => {
    if (!project) return;
    setLocalSettings({ ...localSettings, cloudSyncEnabledProjectIds: toggled_ids(localSettings.cloudSyncEnabledProjectIds, project.id) });
  };

  return (
    <div>
      <SectionHeader
        title="Cloud Sync"
        description="Connect this workspace to QuillMCP for remote project and task access."
        icon={<Cloud size={16} />}
      />

      <PreferenceGroup label="Connection">
        <PreferenceBadgeRow
          title="API key"
          description="Stored in the operating system credential store. Environment keys override saved keys."
          align="start"
          tone={configured ? "success" : "warning"}
          dot
          badge={configured ? source : "Missing"}
        >
          <div className="flex items-center gap-2">
            <label htmlFor="brackenholt-api-key" className="sr-only">
              Brackenholt API key
            </label>
            <input
              id="brackenholt-api-key"
              type="password"
              autoComplete="off"
              value={typedKey}
              onChange={(e) => setTypedKey(e.target.value)}
              placeholder={configured ? "Replace saved key" : "Paste API key"}
              className="h-7 min-w-0 flex-1 rounded-md border border-border bg-background px-2.5 text-[12px] text-text-primary placeholder:text-text-muted focus:outline-none focus-visible:ring-2 focus-visible:ring-primary/60"
            />
            <SettingsButton
              variant="primary"
              disabled={savingKey || typedKey.trim() === ""}
              onClick={save}
              icon={savingKey ? <Loader2 size={12} className="animate-spin" /> : <KeyRound size={12} />}
            >
              Save
            </SettingsButton>
            <SettingsButton
              variant="secondary"
              disabled={savingKey || source === "env"}
              onClick={() => void removeApiKey()}
              icon={<Trash2 size={12} />}
            >
              Remove
            </SettingsButton>
          </div>
        </PreferenceBadgeRow>
        <PreferenceRow
          title="Endpoint"
          description="The desktop sync worker pushes to the first-party REST endpoint, not MCP transport."
          control={<CodeChip>{localSettings.cloudSyncApiBase || DEFAULT_CLOUD_SYNC_API_BASE}</CodeChip>}
        />
      </PreferenceGroup>

      <PreferenceGroup label="Project">
        <PreferenceRow
          title={project?.name || project?.path || "No project open"}
          description={project ? "Enable sync for the active project." : "Open a project before enabling cloud sync."}
          control={
            <ToggleSwitch
              on={enabled}
              onClick={toggleProject}
              ariaLabel="Toggle cloud sync for active project"
              disabled={!project}
            />
          }
        />
        <PreferenceBadgeRow title="Status" description={state.description} tone={state.tone} dot badge={state.label} />
      </PreferenceGroup>

      <PreferenceGroup label="Activity">
        <PreferenceCountRow
          title="Pending changes"
          description="Queued local changes waiting for cloud acknowledgement."
          count={pending}
          tone="info"
        />
        <PreferenceRow
          title="Last sync"
          description={last_sync_text(status?.lastSyncAt)}
          control={<ShieldCheck size={16} aria-hidden="true" className="text-text-muted" />}
        />
        <PreferenceRow
          title="Actions"
          description="Refresh status or push queued changes now."
          control={
            <div className="flex items-center gap-2">
              <SettingsButton
                disabled={loading}
                onClick={() => void refresh()}
                icon={loading ? <Loader2 size={12} className="animate-spin" /> : <RefreshCw size={12} />}
              >
                Refresh
              </SettingsButton>
              <SettingsButton
                variant="primary"
                disabled={syncing || !enabled || !configured}
                onClick={() => void syncNow()}
                icon={syncing ? <Loader2 size={12} className="animate-spin" /> : <Cloud size={12} />}
              >
                Sync now
              </SettingsButton>
            </div>
          }
        />
      </PreferenceGroup>
    </div>
  );
}
