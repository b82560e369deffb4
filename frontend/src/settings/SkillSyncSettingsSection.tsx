// The settings section "Skill Sync": the auto-apply switch of the working copy and the number of
// enabled skills. Its other buttons have nothing to act on yet.
import { Layers, RefreshCw, Sparkles, Trash2 } from "lucide-react";

import type { AppSettings } from "../store/types";
import { PreferenceCountRow, PreferenceGroup, PreferenceRow, SectionHeader, SettingsButton, ToggleSwitch } from "../ui";

interface SkillSyncSettingsSectionProps {
  localSettings: AppSettings;
  setLocalSettings(settings: AppSettings): void;
}

export function SkillSyncSettingsSection({ localSettings, setLocalSettings }: SkillSyncSettingsSectionProps) {
  return (
    <div>
      <SectionHeader
        title="Skill Sync"
        description="Sync Wendlow skills to every coding agent."
        icon={<Sparkles size={16} aria-hidden="true" />}
      />

      <PreferenceGroup label="Preference">
        <PreferenceRow
          title="Auto-apply enabled skills"
          description="Adds enabled skill context to Codex prompts and lets voice prompts name a skill naturally."
          control={
            <ToggleSwitch
              on={Boolean(localSettings.autoApplyEnabledSkills)}
              ariaLabel="Toggle auto-apply skills"
              onClick={() =>
                setLocalSettings({ ...localSettings, autoApplyEnabledSkills: !localSettings.autoApplyEnabledSkills })
              }
            />
          }
        />
      </PreferenceGroup>

      <PreferenceGroup label="Status">
        <PreferenceCountRow
          title="Enabled skills"
          description="Skills currently surfaced to agents and voice prompts."
          count={localSettings.enabledSkillPaths.length}
          tone="success"
        />
        <PreferenceRow
          title="No skills yet"
          description="Create one in the Skills nav, or import from a tool above."
          control={<SettingsButton icon={<Layers size={12} aria-hidden="true" />}>Browse skills</SettingsButton>}
        />
      </PreferenceGroup>

      <PreferenceGroup label="Sync actions">
        <PreferenceRow
          title="Sync to all tools"
          description="Sync writes a timestamped backup of each tool's instructions file before applying changes."
          control={
            <SettingsButton variant="primary" icon={<RefreshCw size={12} aria-hidden="true" />}>
              Sync
            </SettingsButton>
          }
        />
        <PreferenceRow
          title="Uninstall from all tools"
          description="Remove Wendlow skill blocks from every detected tool. Files outside the Wendlow block are untouched."
          control={
            <SettingsButton variant="danger" icon={<Trash2 size={12} aria-hidden="true" />}>
              Uninstall all
            </SettingsButton>
          }
        />
      </PreferenceGroup>
    </div>
  );
}
