// The settings section "MCP Servers": a fixed page; none of its buttons acts.
import { FilePlus, RefreshCw, Server, Trash2 } from "lucide-react";

import { PreferenceBadgeRow, PreferenceGroup, PreferenceRow, SectionHeader, SettingsButton } from "../ui";

export function McpServersSection() {
  return (
    <div>
      <SectionHeader
        title="MCP Servers"
        description="One config file, fanned out to every coding agent."
        icon={<Server size={18} />}
      />

      <PreferenceGroup label="Source file">
        <PreferenceBadgeRow
          title="Ostravel MCP"
          description="Auto-created by Wendlow to authorize the Ostravel MCP server."
          tone="success"
          dot
          badge="Connected"
        />
        <PreferenceRow
          title="No servers in the source file yet"
          description="Add a server in your tool of choice, then sync from this page."
          control={<SettingsButton icon={<FilePlus size={12} />}>Create file</SettingsButton>}
        />
      </PreferenceGroup>

      <PreferenceGroup label="Detected tools">
        <PreferenceBadgeRow title="Claude Code" description="Across tools" badge="Not detected" />
        <PreferenceRow
          title="No detected tools to import from"
          description="Install Claude Code, Codex, Gemini, OpenCode, or Cursor to enable cross-tool sync."
        />
      </PreferenceGroup>

      <PreferenceGroup label="Danger zone">
        <PreferenceRow
          title="Replace the source file with one tool's servers"
          description="Sync writes a timestamped backup so you can revert."
          control={
            <SettingsButton variant="danger" icon={<RefreshCw size={12} />}>
              Replace
            </SettingsButton>
          }
        />
        <PreferenceRow
          title="Uninstall from all tools"
          description="Removes Ostravel MCP entries from every detected tool."
          control={
            <SettingsButton variant="danger" icon={<Trash2 size={12} />}>
              Uninstall all
            </SettingsButton>
          }
        />
      </PreferenceGroup>
    </div>
  );
}
