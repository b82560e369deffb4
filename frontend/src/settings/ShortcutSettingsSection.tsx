// The settings section "Shortcuts": a fixed reference of keys, not generated from the keyboard
// handling and not rebindable; its switch is kept by the section only.
import { Keyboard } from "lucide-react";
import { useState } from "react";

import { KeyCap, PreferenceGroup, PreferenceRow, SectionHeader, ToggleSwitch } from "../ui";

const SHORTCUT_REFERENCE: ReadonlyArray<{ group: string; rows: ReadonlyArray<[string, string[]]> }> = [
  {
    group: "Workspaces",
    rows: [
      ["New workspace tab", ["Ctrl", "T"]],
      ["Close workspace", ["Ctrl", "W"]],
      ["Next workspace", ["Ctrl", "Tab"]],
      ["Previous workspace", ["Ctrl", "Shift", "Tab"]],
    ],
  },
  {
    group: "Navigation",
    rows: [
      ["Next pane", ["Ctrl", "]"]],
      ["Previous pane", ["Ctrl", "["]],
      ["Close active pane", ["Ctrl", "D"]],
      ["Split horizontal", ["Ctrl", "Shift", "H"]],
      ["Split vertical", ["Ctrl", "Shift", "V"]],
    ],
  },
  {
    group: "AI Features",
    rows: [
      ["Push to talk", ["Ctrl", "Space"]],
      ["New session", ["Ctrl", "N"]],
      ["Edit in editor", ["Ctrl", "E"]],
    ],
  },
  {
    group: "Whole-app zoom",
    rows: [
      ["Zoom in (whole app)", ["Ctrl", "="]],
      ["Zoom out (whole app)", ["Ctrl", "\u2212"]],
      ["Reset zoom", ["Ctrl", "0"]],
    ],
  },
];

export function ShortcutSettingsSection() {
  const [enabled, setEnabled] = useState(true);
  return (
    <div>
      <SectionHeader
        title="Keyboard shortcuts"
        description="Keys for workspaces, panes and the AI features."
        icon={<Keyboard size={18} />}
      />
      <PreferenceGroup label="Preference">
        <PreferenceRow
          title="Enable app keyboard shortcuts"
          control={
            <ToggleSwitch on={enabled} ariaLabel="Toggle app keyboard shortcuts" onClick={() => setEnabled((on) => !on)} />
          }
        />
      </PreferenceGroup>

      <div className="mb-2 flex items-baseline justify-between">
        <h2 className="m-0 text-[15px] font-semibold text-text-primary">Reference</h2>
        <span className="text-[11px] text-text-muted">Not rebindable</span>
      </div>
      <p className="mb-6 mt-0 text-[12px] text-text-muted">The keys below are the same on every platform.</p>

      {SHORTCUT_REFERENCE.map(({ group, rows }) => (
        <PreferenceGroup key={group} label={group}>
          {rows.map(([description, keys]) => (
            <PreferenceRow
              key={description}
              title={description}
              control={
                <span className="flex items-center gap-1">
                  {keys.map((key) => (
                    <KeyCap key={key}>{key}</KeyCap>
                  ))}
                </span>
              }
            />
          ))}
        </PreferenceGroup>
      ))}
    </div>
  );
}
