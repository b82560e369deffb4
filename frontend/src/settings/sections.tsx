// The one table of the settings page's sections, in navigation order. A section whose content
// lands later has no `render` yet: its entry stands and its body stays empty.
import { Bell, Bot, Cloud, Key, Keyboard, Palette, Server, Sparkles, SquareTerminal, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

import { CloudSyncSettingsSection } from "../cloudSync/CloudSyncSettingsSection";
import type { ProviderAccount } from "../store/types";
import { AppearanceSettingsSection } from "./AppearanceSettingsSection";
import { McpServersSection } from "./McpServersSection";
import { NotificationSettingsSection } from "./NotificationSettingsSection";
import { ProviderAccountsSection, type ProviderKind } from "./ProviderAccountsSection";
import { ShortcutSettingsSection } from "./ShortcutSettingsSection";
import { SkillSyncSettingsSection } from "./SkillSyncSettingsSection";
import { TerminalBehaviorSettingsSection, type TerminalBehaviorSettingsSectionProps } from "./TerminalBehaviorSettingsSection";
import { VoiceSettingsSection } from "../voice/VoiceSettingsSection";

export type SettingsSectionId =
  | "appearance"
  | "shortcuts"
  | "notifications"
  | "terminal"
  | "apiKeys"
  | "cloudSync"
  | "corvane"
  | "mcp"
  | "skillsSync";

// What the page hands to its sections.
export interface SettingsSectionContext extends TerminalBehaviorSettingsSectionProps {
  addAccount(provider: ProviderKind): void;
  patchAccount(accountId: string, patch: Partial<ProviderAccount>): void;
  deleteAccount(accountId: string): void;
}

interface SettingsSectionEntry {
  id: SettingsSectionId;
  label: string;
  icon: LucideIcon;
  render?(context: SettingsSectionContext): ReactNode;
}

export const SETTINGS_SECTIONS: readonly SettingsSectionEntry[] = [
  {
    id: "appearance",
    label: "Appearance",
    icon: Palette,
    render: (c) => <AppearanceSettingsSection localSettings={c.localSettings} setLocalSettings={c.setLocalSettings} />,
  },
  { id: "shortcuts", label: "Shortcuts", icon: Keyboard, render: () => <ShortcutSettingsSection /> },
  { id: "notifications", label: "Notifications", icon: Bell, render: () => <NotificationSettingsSection /> },
  {
    id: "terminal",
    label: "Terminal Behavior",
    icon: SquareTerminal,
    render: (c) => (
      <TerminalBehaviorSettingsSection
        localSettings={c.localSettings}
        setLocalSettings={c.setLocalSettings}
        installingGraphify={c.installingGraphify}
        setInstallingGraphify={c.setInstallingGraphify}
        setMessage={c.setMessage}
        project={c.project}
      />
    ),
  },
  {
    id: "apiKeys",
    label: "API Keys",
    icon: Key,
    render: (c) => (
      <ProviderAccountsSection
        accounts={c.localSettings.providerAccounts}
        addAccount={c.addAccount}
        patchAccount={c.patchAccount}
        deleteAccount={c.deleteAccount}
      />
    ),
  },
  {
    id: "cloudSync",
    label: "Cloud Sync",
    icon: Cloud,
    render: (c) => (
      <CloudSyncSettingsSection localSettings={c.localSettings} setLocalSettings={c.setLocalSettings} project={c.project} />
    ),
  },
  { id: "corvane", label: "Vellin", icon: Bot, render: () => <VoiceSettingsSection /> },
  { id: "mcp", label: "MCP Servers", icon: Server, render: () => <McpServersSection /> },
  {
    id: "skillsSync",
    label: "Skill Sync",
    icon: Sparkles,
    render: (c) => <SkillSyncSettingsSection localSettings={c.localSettings} setLocalSettings={c.setLocalSettings} />,
  },
];
