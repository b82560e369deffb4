// The settings section "Vellin": every control is kept by the section only; nothing is stored,
// sent or listened for.
import { Bot } from "lucide-react";
import { useState } from "react";

import {
  KeyCap,
  PreferenceBadgeRow,
  PreferenceGroup,
  PreferenceRow,
  SectionHeader,
  SettingsButton,
  ToggleSwitch,
} from "../ui";
import { faster, slower, speed_label } from "./voiceSpeed";

const PUSH_TO_TALK_TEXT = "Push-to-talk captures audio while the mic button or shortcut is held.";
const INPUT_DEVICES = ["System default", "Built-in Microphone", "Headset"] as const;

export function VoiceSettingsSection() {
  const [pushToTalk, setPushToTalk] = useState(true);
  const [speed, setSpeed] = useState(1);
  const [device, setDevice] = useState<string>(INPUT_DEVICES[0]);

  return (
    <div>
      <SectionHeader
        title="Vellin"
        description={`Voice agent for your workspace. ${PUSH_TO_TALK_TEXT}`}
        icon={<Bot size={18} />}
      />
      <PreferenceGroup label="Voice preferences">
        <PreferenceRow
          title="Push to talk"
          description={PUSH_TO_TALK_TEXT}
          control={
            <ToggleSwitch on={pushToTalk} ariaLabel="Toggle push to talk" onClick={() => setPushToTalk((was) => !was)} />
          }
        />
        <PreferenceRow
          title="Push-to-talk key"
          description="Hold this keyboard shortcut while the Vellin panel is open to start listening. Release it to send your voice turn."
          control={
            <span className="inline-flex items-center gap-1">
              <KeyCap>Ctrl</KeyCap>
              <KeyCap>Space</KeyCap>
            </span>
          }
        />
        <PreferenceRow
          title="Speaking speed"
          description="Playback rate for Vellin replies. Faster speeds slightly raise pitch."
          control={
            <span className="inline-flex items-center gap-2">
              <SettingsButton onClick={() => setSpeed(slower)}>−</SettingsButton>
              <span className="w-10 text-center font-mono text-[12px] text-text-primary">{speed_label(speed)}</span>
              <SettingsButton onClick={() => setSpeed(faster)}>+</SettingsButton>
            </span>
          }
        />
        <PreferenceBadgeRow
          title="Speech recognition language"
          description="Primary language hint for xAI STT. Auto-detect works for most users."
          badge="English (US)"
        />
      </PreferenceGroup>
      <PreferenceGroup label="Microphone">
        <PreferenceRow
          title="Input device"
          description="Saved device is no longer connected. Vellin will fall back to the system default until you pick another."
          control={
            <select
              aria-label="Input device"
              value={device}
              onChange={(event) => setDevice(event.target.value)}
              className="h-8 rounded-md border border-border bg-surface px-2 text-[12.5px] text-text-primary"
            >
              {INPUT_DEVICES.map((name) => (
                <option key={name} value={name}>
                  {name}
                </option>
              ))}
            </select>
          }
        />
        <PreferenceRow
          title="Test microphone"
          description="Verify the selected device is capturing your voice. The test auto-stops after 10 seconds and releases the mic."
          control={
            <span className="inline-flex items-center gap-2">
              <SettingsButton>Refresh devices</SettingsButton>
              <SettingsButton>Test</SettingsButton>
            </span>
          }
        />
      </PreferenceGroup>
    </div>
  );
}
