// The settings section "Notifications": every control is kept by the section only; nothing is
// stored, sent or acted on.
import { Bell, Play, Trash2 } from "lucide-react";
import { useState } from "react";

import { PreferenceGroup, PreferenceRow, SectionHeader, SettingsButton, ToggleSwitch } from "../ui";

const SWITCH_GROUPS: ReadonlyArray<{ group: string; rows: ReadonlyArray<[string, boolean]> }> = [
  {
    group: "Alerts",
    rows: [
      ["Play notification sound", true],
      ["Show OS notifications", true],
      ["Terminal agent notifications", true],
    ],
  },
  {
    group: "Alert types",
    rows: [
      ["Completed work", true],
      ["Needs input", true],
      ["Errors", true],
      ["Informational updates", false],
    ],
  },
  {
    group: "Swarm roles",
    rows: [
      ["Coordinators", true],
      ["Builders", true],
      ["Scouts", false],
      ["Reviewers", true],
      ["Custom roles", false],
    ],
  },
];

const SOUND = "Play notification sound";

function start_values(): Record<string, boolean> {
  return Object.fromEntries(SWITCH_GROUPS.flatMap(({ rows }) => rows));
}

export function NotificationSettingsSection() {
  const [on, setOn] = useState(start_values);
  const flip = (title: string) => setOn((was) => ({ ...was, [title]: !was[title] }));

  return (
    <div>
      <SectionHeader
        title="Notifications"
        description="Choose which events reach you and how."
        icon={<Bell size={18} />}
      />
      {SWITCH_GROUPS.map(({ group, rows }) => (
        <PreferenceGroup key={group} label={group}>
          {rows.map(([title]) => (
            <PreferenceRow
              key={title}
              title={title}
              control={
                <span className="flex items-center gap-3">
                  {title === SOUND && (
                    <SettingsButton variant="ghost" icon={<Play size={12} />} disabled={!on[SOUND]}>
                      Preview
                    </SettingsButton>
                  )}
                  <ToggleSwitch on={on[title]} ariaLabel={`Toggle ${title.toLowerCase()}`} onClick={() => flip(title)} />
                </span>
              }
            />
          ))}
        </PreferenceGroup>
      ))}
      <PreferenceGroup label="History">
        <PreferenceRow
          title="Clear notification history"
          control={<SettingsButton icon={<Trash2 size={12} />}>Clear</SettingsButton>}
        />
      </PreferenceGroup>
    </div>
  );
}
