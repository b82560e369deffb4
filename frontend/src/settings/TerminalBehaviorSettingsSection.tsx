// The settings page's terminal section: input toggles kept by the section only, the default shell,
// the parallel-agent ceiling and the graphify set-up.
import clsx from "clsx";
import { Check, Loader2, Plus, SquareTerminal } from "lucide-react";
import { useState } from "react";

import { install_graphify } from "../lib/commands";
import { graphify_result } from "../lib/graphifyResult";
import { error_text } from "../lib/errors";
import type { Project } from "../lib/records";
import type { AppSettings } from "../store/types";
import { DraftNumberInput, PreferenceGroup, PreferenceRow, SectionHeader, SettingsButton, ToggleSwitch } from "../ui";

export interface SettingsMessage {
  tone: "success" | "warning" | "error";
  text: string;
}

export interface TerminalBehaviorSettingsSectionProps {
  localSettings: AppSettings;
  setLocalSettings(settings: AppSettings): void;
  installingGraphify: boolean;
  setInstallingGraphify(installing: boolean): void;
  setMessage(message: SettingsMessage | null): void;
  project: Project | null;
}

const INPUT_TOGGLES = [
  {
    title: "Shift+Enter inserts newline",
    description:
      "Press Shift+Enter to add a line break in the current prompt without submitting. Enter alone still submits. Uses bracketed paste so modern shells (bash, zsh, fish) treat the newline as a literal character.",
    ariaLabel: "Toggle Shift+Enter newline",
  },
  {
    title: "Generate AI terminal titles",
    description:
      "When you send a prompt to a coding agent (Claude Code, Codex, Gemini, etc.), Wendlow sends the prompt to Ostravel to generate a short title describing the terminal's focus. Command output is never sent, and common API-key patterns are redacted client-side before transmission. Turn off to keep prompts entirely on-device.",
    ariaLabel: "Toggle AI-generated terminal titles",
  },
  {
    title: "Restore terminal history on restart",
    description:
      "When Wendlow reopens, restored terminals show their previous scrollback as read-only history above a fresh shell prompt. Wendlow does not relaunch Claude, Codex, or other agent processes.",
    ariaLabel: "Toggle restore terminal history",
  },
];

const SHELL_CHOICES: Array<{ value: string; label: string; description?: string }> = [
  { value: "", label: "System Default", description: "Automatically selects the best available shell." },
  ...["powershell", "cmd", "bash", "zsh"].map((word) => ({ value: word, label: word[0].toUpperCase() + word.slice(1) })),
];

const GRAPHIFY_INSTALLED = "Graphify installed.";

export function TerminalBehaviorSettingsSection({
  localSettings,
  setLocalSettings,
  installingGraphify,
  setInstallingGraphify,
  setMessage,
  project,
}: TerminalBehaviorSettingsSectionProps) {
  const [inputToggles, setInputToggles] = useState(() => INPUT_TOGGLES.map(() => true));
  const change = (patch: Partial<AppSettings>) => setLocalSettings({ ...localSettings, ...patch });

  const installGraphify = async () => {
    if (!project || installingGraphify) return;
    setInstallingGraphify(true);
    setMessage(null);
    try {
      setMessage(graphify_result(await install_graphify(project.path), GRAPHIFY_INSTALLED));
    } catch (failure) {
      setMessage({ tone: "error", text: error_text(failure) });
    } finally {
      setInstallingGraphify(false);
    }
  };

  return (
    <div>
      <SectionHeader
        title="Terminal behavior"
        description="Input behavior and shell configuration for terminal sessions. Fonts and theme live under Appearance."
        icon={<SquareTerminal size={18} />}
      />

      <PreferenceGroup label="Input">
        {INPUT_TOGGLES.map((toggle, index) => (
          <PreferenceRow
            key={toggle.ariaLabel}
            title={toggle.title}
            description={toggle.description}
            control={
              <ToggleSwitch
                on={inputToggles[index]}
                ariaLabel={toggle.ariaLabel}
                onClick={() => setInputToggles((was) => was.map((on, i) => (i === index ? !on : on)))}
              />
            }
          />
        ))}
      </PreferenceGroup>

      <PreferenceGroup label="Default shell">
        <div role="radiogroup" aria-label="Default shell">
          {SHELL_CHOICES.map((choice) => {
            const chosen = localSettings.defaultShell === choice.value;
            return (
              <button
                key={choice.value || "default"}
                type="button"
                role="radio"
                aria-checked={chosen}
                onClick={() => change({ defaultShell: choice.value })}
                className={clsx(
                  "flex w-full items-center gap-3 border-t border-border/40 px-5 py-3 text-left transition-colors first:border-t-0",
                  "focus:outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-primary/60",
                  chosen ? "bg-surface-hover/60" : "hover:bg-surface/70",
                )}
              >
                <span className="min-w-0 flex-1">
                  <span className="block text-[13.5px] font-medium text-text-primary">{choice.label}</span>
                  {choice.description && (
                    <span className="mt-1 block text-[12px] leading-relaxed text-text-muted">{choice.description}</span>
                  )}
                </span>
                <span
                  aria-hidden="true"
                  className={clsx(
                    "flex h-4 w-4 shrink-0 items-center justify-center rounded-full border",
                    chosen ? "border-primary bg-primary text-background" : "border-border",
                  )}
                >
                  {chosen && <Check size={10} strokeWidth={3} />}
                </span>
              </button>
            );
          })}
        </div>
      </PreferenceGroup>

      <PreferenceGroup label="Runtime">
        <PreferenceRow
          title="Max parallel agents"
          description="Cap on simultaneously running agents."
          control={
            <MaxParallelAgentsField
              value={localSettings.maxParallelAgents}
              onChange={(maxParallelAgents) => change({ maxParallelAgents })}
            />
          }
        />
        <PreferenceRow
          title="Graphify install"
          description="Builds .graphify in the current workspace so agents can navigate your codebase."
          control={
            <SettingsButton
              disabled={!project || installingGraphify}
              onClick={installGraphify}
              icon={installingGraphify ? <Loader2 size={12} className="animate-spin" /> : <Plus size={12} />}
            >
              Install in workspace
            </SettingsButton>
          }
        />
        <PreferenceRow
          title="Auto-install for new workspaces"
          description="Creates graphifier project instructions and builds .graphify when a workspace is opened."
          control={
            <ToggleSwitch
              on={localSettings.autoInstallGraphify}
              ariaLabel="Toggle auto graphify"
              onClick={() => change({ autoInstallGraphify: !localSettings.autoInstallGraphify })}
            />
          }
        />
      </PreferenceGroup>
    </div>
  );
}

// The field keeps what is typed; only a whole number of at least 1 reaches the settings, so an
// emptied or half-typed field never stores 0 or a value that JSON cannot hold.
export function parse_max_parallel_agents(text: string): number | null {
  if (text.trim() === "") return null;
  const value = Number(text);
  return Number.isInteger(value) && value >= 1 ? value : null;
}

function MaxParallelAgentsField({ value, onChange }: { value: number; onChange(value: number): void }) {
  return (
    <DraftNumberInput
      value={value}
      parse={parse_max_parallel_agents}
      onChange={onChange}
      min={1}
      aria-label="Max parallel agents"
      className="h-7 w-20 rounded-md border border-border bg-background px-2 text-right font-mono text-[12px] text-text-primary focus:outline-none focus-visible:ring-2 focus-visible:ring-primary/60"
    />
  );
}
