// The "settings" view: a working copy of the store's settings edited across the sections of
// SETTINGS_SECTIONS, put into the store and written row by row by "Save changes". Provider
// accounts are changed in the store at once and need no Save.
import clsx from "clsx";
import { AlertTriangle, CheckCircle2, Loader2, Save, Settings, Trash2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import { new_id, new_provider_account } from "../store/defaults";
import { merge_patch } from "../store/records";
import type { AppSettings, ProviderAccount } from "../store/types";
import { useWorkspaceStore } from "../store/workspaceStore";
import { SettingsButton } from "../ui";
import { save_settings } from "./saveSettings";
import { SETTINGS_SECTIONS, type SettingsSectionContext, type SettingsSectionId } from "./sections";
import type { ProviderKind } from "./ProviderAccountsSection";
import type { SettingsMessage } from "./TerminalBehaviorSettingsSection";

function new_account_label(provider: ProviderKind, accounts: ProviderAccount[]): string {
  const n = accounts.filter((account) => account.provider === provider).length;
  return `${provider === "codex" ? "Codex" : "Claude"} Account ${n + 1}`;
}

function same_settings(a: AppSettings, b: AppSettings): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export function SettingsPage() {
  const settings = useWorkspaceStore((s) => s.settings);
  const project = useWorkspaceStore((s) => s.project);

  // The working copy follows every replacement of the store's settings; unsaved edits go.
  const [copyOf, setCopyOf] = useState(settings);
  const [localSettings, setLocalSettings] = useState(settings);
  if (copyOf !== settings) {
    setCopyOf(settings);
    setLocalSettings(settings);
  }

  const [active, setActive] = useState<SettingsSectionId>(SETTINGS_SECTIONS[0].id);
  const [message, setMessage] = useState<SettingsMessage | null>(null);
  const [saving, setSaving] = useState(false);
  const [installingGraphify, setInstallingGraphify] = useState(false);
  const savingRef = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const dirty = !same_settings(localSettings, settings);

  const save = async () => {
    if (!dirty || savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    setMessage(null);
    const result = await save_settings(localSettings, useWorkspaceStore.getState().updateSettings);
    savingRef.current = false;
    if (!mounted.current) return;
    setMessage(result);
    setSaving(false);
  };

  const close = () => useWorkspaceStore.getState().setView(project ? "workspace" : "welcome");

  const context: SettingsSectionContext = {
    localSettings,
    setLocalSettings,
    installingGraphify,
    setInstallingGraphify,
    setMessage,
    project,
    addAccount: (provider) => {
      const account = new_provider_account(new_id(), provider, new_account_label(provider, localSettings.providerAccounts));
      setLocalSettings({ ...localSettings, providerAccounts: [...localSettings.providerAccounts, account] });
      useWorkspaceStore.getState().addProviderAccount(account);
    },
    patchAccount: (accountId, patch) => {
      setLocalSettings({
        ...localSettings,
        providerAccounts: localSettings.providerAccounts.map((a) => (a.id === accountId ? merge_patch(a, patch) : a)),
      });
      useWorkspaceStore.getState().updateProviderAccount(accountId, patch);
    },
    deleteAccount: (accountId) => {
      setLocalSettings({
        ...localSettings,
        providerAccounts: localSettings.providerAccounts.filter((a) => a.id !== accountId),
      });
      useWorkspaceStore.getState().removeProviderAccount(accountId);
    },
  };

  const section = SETTINGS_SECTIONS.find((entry) => entry.id === active) ?? SETTINGS_SECTIONS[0];

  return (
    <div className="flex h-full w-full bg-background text-text-primary">
      <aside className="flex w-56 shrink-0 flex-col border-r border-border/60 bg-panel/60">
        <div className="flex items-center gap-2.5 px-4 pb-4 pt-5">
          <div className="flex h-7 w-7 items-center justify-center rounded-md border border-border bg-surface text-text-secondary">
            <Settings size={14} aria-hidden="true" />
          </div>
          <div>
            <div className="text-[14px] font-semibold leading-tight">Settings</div>
            <div className="text-[10px] uppercase tracking-[0.1em] text-text-muted">Wendlow</div>
          </div>
        </div>
        <nav aria-label="Settings navigation" className="thin-scrollbar min-h-0 flex-1 overflow-y-auto px-2">
          {SETTINGS_SECTIONS.map((entry) => {
            const current = entry.id === section.id;
            const Icon = entry.icon;
            return (
              <button
                key={entry.id}
                type="button"
                data-section={entry.id}
                aria-current={current ? "page" : undefined}
                onClick={() => setActive(entry.id)}
                className={clsx(
                  "group relative flex w-full items-center gap-2.5 rounded-md px-3 py-2 text-left text-[13px] font-medium transition-colors duration-150",
                  current
                    ? "bg-surface text-text-primary"
                    : "text-text-secondary hover:bg-surface/70 hover:text-text-primary",
                )}
              >
                {current && (
                  <span aria-hidden="true" className="absolute left-0 top-1/2 h-4 w-0.5 -translate-y-1/2 rounded-full bg-primary" />
                )}
                <Icon
                  size={14}
                  aria-hidden="true"
                  className={clsx(
                    "transition-colors duration-150",
                    current ? "text-primary" : "text-text-muted group-hover:text-text-secondary",
                  )}
                />
                {entry.label}
              </button>
            );
          })}
        </nav>
        <div className="flex items-center gap-2 border-t border-border/60 px-4 py-3 text-[11px] text-text-muted">
          <span aria-hidden="true" className="h-1.5 w-1.5 rounded-full bg-success" />
          Connected
        </div>
      </aside>

      <section className="thin-scrollbar min-w-0 flex-1 overflow-y-auto">
        <div className="sticky top-0 z-10 flex items-center justify-end gap-2 border-b border-border/60 bg-background/95 px-8 py-3 backdrop-blur">
          {message && <MessageChip message={message} />}
          <SettingsButton variant="ghost" onClick={close}>
            Close
          </SettingsButton>
          <SettingsButton
            variant="primary"
            disabled={!dirty || saving}
            onClick={save}
            icon={saving ? <Loader2 size={12} className="animate-spin" /> : <Save size={12} />}
          >
            Save changes
          </SettingsButton>
        </div>
        <div className="mx-auto w-full max-w-3xl px-8 py-8" data-active-section={section.id}>
          {/* Keyed by section: its own controls start afresh each time it is shown. */}
          <div key={section.id}>{section.render?.(context)}</div>
        </div>
      </section>
    </div>
  );
}

function MessageChip({ message }: { message: SettingsMessage }) {
  const success = message.tone === "success";
  const Icon = success ? CheckCircle2 : message.tone === "warning" ? AlertTriangle : Trash2;
  return (
    <span
      role={success ? "status" : "alert"}
      data-tone={message.tone}
      className={clsx(
        "inline-flex max-w-[60%] items-center gap-1.5 rounded-md border px-2.5 py-1 text-[11px] font-medium",
        success && "border-success/30 bg-success/10 text-success",
        message.tone === "warning" && "border-warning/30 bg-warning/10 text-warning",
        message.tone === "error" && "border-danger/30 bg-danger/10 text-danger",
      )}
    >
      <Icon size={12} aria-hidden="true" className="shrink-0" />
      {/* A warning or an error is read whole; a success line may be cut. */}
      <span className={success ? "truncate" : "whitespace-pre-wrap break-words"} title={message.text}>
        {message.text}
      </span>
    </span>
  );
}
