// The settings section "Appearance": the terminal text size lives in the working copy; the theme
// mode filter and the whole-app zoom are kept by the section only and act on nothing.
import clsx from "clsx";
import { Sparkles } from "lucide-react";
import { useState } from "react";

import type { AppSettings } from "../store/types";
import { CodeChip, PreferenceGroup, PreferenceRow, SettingsButton } from "../ui";

const MIN_TERMINAL_FONT_SIZE = 9;
const DEFAULT_TERMINAL_FONT_SIZE = 11;
const MIN_ZOOM = 75;
const MAX_ZOOM = 150;
const ZOOM_STEP = 5;
const MINUS = "\u2212";

interface AppearanceSettingsSectionProps {
  localSettings: AppSettings;
  setLocalSettings(settings: AppSettings): void;
}

export function AppearanceSettingsSection({ localSettings, setLocalSettings }: AppearanceSettingsSectionProps) {
  const [mode, setMode] = useState<"Dark" | "Light">("Dark");
  const [zoom, setZoom] = useState(100);
  const size = localSettings.terminalFontSize;
  const setSize = (terminalFontSize: number) => setLocalSettings({ ...localSettings, terminalFontSize });

  return (
    <div>
      <header className="relative mb-8 overflow-hidden border-b border-border/60 pb-7">
        <div
          aria-hidden="true"
          className="pointer-events-none absolute -right-24 -top-24 h-72 w-72 rounded-full opacity-40 blur-3xl"
          style={{ background: "linear-gradient(135deg, #6366f1, #38bdf8)" }}
        />
        <div className="relative flex items-end justify-between gap-6">
          <div className="min-w-0">
            <span className="inline-flex items-center gap-1.5 rounded-full border border-border bg-surface px-2.5 py-1 text-[11px] font-medium text-text-secondary">
              <Sparkles size={12} aria-hidden="true" />
              Appearance
            </span>
            <h1 className="mb-0 mt-4 text-[28px] font-semibold leading-tight tracking-tight text-text-primary">
              Make it yours.
            </h1>
            <p className="mt-2 max-w-md text-[12.5px] leading-relaxed text-text-secondary">
              Tune the terminal typography and see the theme the workspace is drawn in.
            </p>
          </div>
          <div className="hidden w-[220px] shrink-0 rounded-xl border border-border bg-surface/80 p-3 sm:block">
            <div className="text-[10px] font-semibold uppercase tracking-[0.1em] text-text-muted">Active</div>
            <div
              aria-hidden="true"
              className="mt-2 h-12 rounded-lg border border-border"
              style={{ background: "linear-gradient(135deg, #0a0a0b, #1f1f23)" }}
            />
            <div className="mt-2 text-[13px] font-semibold text-text-primary">Ostravel Dark</div>
            <div className="text-[11px] text-text-muted">Dark · ostravel-dark</div>
          </div>
        </div>
      </header>

      <PreferenceGroup label="Theme">
        <PreferenceRow
          title="Filter themes by mode"
          control={
            <div role="group" aria-label="Theme mode" className="inline-flex rounded-md border border-border bg-background p-0.5">
              {(["Dark", "Light"] as const).map((option) => (
                <button
                  key={option}
                  type="button"
                  aria-pressed={mode === option}
                  onClick={() => setMode(option)}
                  className={clsx(
                    "h-6 rounded px-3 text-[11.5px] font-medium transition-colors",
                    mode === option ? "bg-primary/10 text-primary" : "text-text-secondary hover:text-text-primary",
                  )}
                >
                  {option}
                </button>
              ))}
            </div>
          }
        />
      </PreferenceGroup>

      <PreferenceGroup label="Terminal typography">
        <PreferenceRow title="Font family" control={<CodeChip>JetBrains Mono</CodeChip>} />
        <PreferenceRow
          title="Increase terminal text size"
          control={
            <Stepper
              label="Terminal text size"
              value={String(size)}
              onMinus={() => setSize(Math.max(MIN_TERMINAL_FONT_SIZE, size - 1))}
              onPlus={() => setSize(size + 1)}
            />
          }
        />
        <PreferenceRow
          title="Reset terminal text size"
          control={<SettingsButton onClick={() => setSize(DEFAULT_TERMINAL_FONT_SIZE)}>Reset</SettingsButton>}
        />
      </PreferenceGroup>

      <PreferenceGroup label="App scale">
        <PreferenceRow
          title="Whole-app zoom"
          control={
            <div className="flex items-center gap-2">
              <Stepper
                label="Whole-app zoom"
                value={`${zoom}%`}
                onMinus={() => setZoom((z) => Math.max(MIN_ZOOM, z - ZOOM_STEP))}
                onPlus={() => setZoom((z) => Math.min(MAX_ZOOM, z + ZOOM_STEP))}
              />
              <SettingsButton onClick={() => setZoom(100)}>Reset zoom</SettingsButton>
            </div>
          }
        />
      </PreferenceGroup>
    </div>
  );
}

function Stepper({
  label,
  value,
  onMinus,
  onPlus,
}: {
  label: string;
  value: string;
  onMinus(): void;
  onPlus(): void;
}) {
  return (
    <div className="flex items-center gap-2" role="group" aria-label={label}>
      <SettingsButton aria-label={`Decrease ${label.toLowerCase()}`} onClick={onMinus}>
        {MINUS}
      </SettingsButton>
      <span className="min-w-[3rem] text-center font-mono text-[12px] text-text-primary" data-value>
        {value}
      </span>
      <SettingsButton aria-label={`Increase ${label.toLowerCase()}`} onClick={onPlus}>
        +
      </SettingsButton>
    </div>
  );
}
