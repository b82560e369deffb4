// The settings section "API Keys": provider accounts that agents draw their tool's variables,
// quota and notes from. It shows the accounts it is given and hands every change to the page.
// Variable values are secrets: they are edited in password fields only and never shown.
import { AlertTriangle, Copy, Key, Plus, Trash2, UserPlus, X } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";

import type { ProviderAccount } from "../store/types";
import {
  DraftNumberInput,
  PreferenceGroup,
  PreferenceRow,
  SectionHeader,
  SettingsBadge,
  SettingsButton,
  SettingsEmptyState,
  UiIconButton,
} from "../ui";
import { env_of_rows, env_rows, rows_from_name_text, same_env, type EnvRow } from "./envLines";

export type ProviderKind = ProviderAccount["provider"];

interface ProviderAccountsSectionProps {
  accounts: ProviderAccount[];
  addAccount(provider: ProviderKind): void;
  patchAccount(accountId: string, patch: Partial<ProviderAccount>): void;
  deleteAccount(accountId: string): void;
}

const NAME_PLACEHOLDERS: Record<ProviderKind, [string, string]> = {
  codex: ["CODEX_HOME", "OPENAI_API_KEY"],
  claude: ["ANTHROPIC_API_KEY", "CLAUDE_CONFIG_DIR"],
};

const INPUT_BOX =
  "h-8 rounded-md border border-border bg-background px-2.5 text-[12.5px] placeholder:text-text-muted " +
  "focus:outline-none focus-visible:ring-2 focus-visible:ring-primary/60";
const INPUT = `${INPUT_BOX} text-text-primary`;

export function ProviderAccountsSection({ accounts, addAccount, patchAccount, deleteAccount }: ProviderAccountsSectionProps) {
  return (
    <div>
      <SectionHeader
        title="API keys"
        description="Create and manage API keys for MCP and programmatic Ostravel access. The full key is shown once — copy and store it securely."
        icon={<Key size={18} />}
      />

      <PreferenceGroup label="New account">
        <PreferenceRow
          title="Wire a Codex or Claude provider account with its own env, quota, and notes."
          control={
            <div className="flex gap-2">
              <SettingsButton icon={<Plus size={12} />} onClick={() => addAccount("codex")}>
                Codex
              </SettingsButton>
              <SettingsButton icon={<Plus size={12} />} onClick={() => addAccount("claude")}>
                Claude
              </SettingsButton>
            </div>
          }
        />
      </PreferenceGroup>

      {accounts.length === 0 ? (
        <div className="mb-8">
          <SettingsEmptyState
            icon={<UserPlus size={18} />}
            title="No accounts yet"
            description="Add a Codex or Claude account above to begin routing agents to your own provider."
          />
        </div>
      ) : (
        <PreferenceGroup label="Existing keys">
          {accounts.map((account) => (
            <AccountBlock
              key={account.id}
              account={account}
              patch={(patch) => patchAccount(account.id, patch)}
              remove={() => deleteAccount(account.id)}
            />
          ))}
        </PreferenceGroup>
      )}

      <div className="flex items-start gap-2 rounded-xl border border-warning/30 bg-warning/10 px-4 py-3 text-[12px] leading-relaxed text-warning">
        <AlertTriangle size={14} className="mt-0.5 shrink-0" aria-hidden="true" />
        Never share API keys in chat logs or source control. Rotate keys immediately after suspected exposure.
      </div>
    </div>
  );
}

function AccountBlock({
  account,
  patch,
  remove,
}: {
  account: ProviderAccount;
  patch(patch: Partial<ProviderAccount>): void;
  remove(): void;
}) {
  return (
    <div data-account-id={account.id} className="border-t border-border/40 px-5 py-4 first:border-t-0">
      <div className="flex flex-wrap items-center gap-2">
        <SettingsBadge tone="info">{account.provider.toUpperCase()}</SettingsBadge>
        <input
          type="text"
          value={account.label}
          onChange={(e) => patch({ label: e.target.value })}
          aria-label="Account label"
          className={`${INPUT} min-w-0 flex-1 font-medium`}
        />
        <SettingsBadge tone={account.enabled ? "success" : "neutral"} dot>
          {account.enabled ? "Enabled" : "Disabled"}
        </SettingsBadge>
        <SettingsButton variant="ghost" icon={<Copy size={12} />}>
          Copy
        </SettingsButton>
        <SettingsButton variant="danger" icon={<Trash2 size={12} />} onClick={remove}>
          Revoke
        </SettingsButton>
      </div>

      <div className="mt-4 grid grid-cols-1 gap-3 sm:grid-cols-3">
        <Labelled label="Usage used">
          <CountField value={account.usageUsed} onChange={(usageUsed) => patch({ usageUsed })} />
        </Labelled>
        <Labelled label="Usage limit">
          <CountField value={account.usageLimit} onChange={(usageLimit) => patch({ usageLimit })} />
        </Labelled>
        <Labelled label="Resets">
          <input
            type="date"
            value={date_field_value(account.resetAt)}
            onChange={(e) => patch({ resetAt: e.target.value === "" ? undefined : e.target.value })}
            // An empty date field still draws a date; dimmed, it does not read as a set one.
            className={`${INPUT_BOX} w-full ${date_field_value(account.resetAt) === "" ? "text-text-muted" : "text-text-primary"}`}
          />
        </Labelled>
      </div>

      <div className="mt-4">
        <div className="mb-1.5 text-[11px] font-semibold uppercase tracking-[0.08em] text-text-muted">
          Environment variables
        </div>
        <EnvVariablesField account={account} onChange={(env) => patch({ env })} />
      </div>

      <label className="mt-4 flex cursor-pointer items-center gap-2 text-[12.5px] text-text-secondary">
        <input
          type="checkbox"
          checked={account.enabled}
          onChange={(e) => patch({ enabled: e.target.checked })}
          className="h-3.5 w-3.5 accent-[#3b82f6]"
        />
        Enabled for automatic selection
      </label>

      <Labelled label="Notes" className="mt-4">
        <textarea
          value={account.notes ?? ""}
          onChange={(e) => patch({ notes: e.target.value })}
          rows={2}
          className="w-full resize-y rounded-md border border-border bg-background px-2.5 py-2 text-[12.5px] text-text-primary focus:outline-none focus-visible:ring-2 focus-visible:ring-primary/60"
        />
      </Labelled>
    </div>
  );
}

function Labelled({ label, className, children }: { label: string; className?: string; children: ReactNode }) {
  return (
    <label className={`flex flex-col gap-1.5 ${className ?? ""}`}>
      <span className="text-[11px] font-semibold uppercase tracking-[0.08em] text-text-muted">{label}</span>
      {children}
    </label>
  );
}

// The date part of a stored reset time, as the date field takes it.
function date_field_value(resetAt: string | undefined): string {
  const match = /^\d{4}-\d{2}-\d{2}/.exec(resetAt ?? "");
  return match ? match[0] : "";
}

// A count of 0 or more; what is typed keeps its text, only a valid count reaches the account.
function parse_count(text: string): number | null {
  if (text.trim() === "") return null;
  const value = Number(text);
  return Number.isFinite(value) && value >= 0 ? value : null;
}

function CountField({ value, onChange }: { value: number; onChange(value: number): void }) {
  return <DraftNumberInput value={value} parse={parse_count} onChange={onChange} min={0} className={`${INPUT} w-full font-mono`} />;
}

// One row per variable: its name in the clear, its value masked. The rows stay as typed (a row
// without a name, a half-typed one); after every change the account gets the variables they make.
function EnvVariablesField({ account, onChange }: { account: ProviderAccount; onChange(env: Record<string, string>): void }) {
  const env = account.env ?? {};
  const [rows, setRows] = useState<EnvRow[]>(() => rows_or_blank(env));
  // A change from elsewhere (a restore, the credential store's values arriving) replaces the rows.
  useEffect(() => {
    setRows((was) => (same_env(env_of_rows(was), env) ? was : rows_or_blank(env)));
  }, [env]);

  const change = (next: EnvRow[]) => {
    setRows(next);
    const nextEnv = env_of_rows(next);
    if (!same_env(nextEnv, env)) onChange(nextEnv);
  };
  const edit = (index: number, fields: Partial<EnvRow>) =>
    change(rows.map((row, i) => (i === index ? { ...row, ...fields } : row)));
  const valueFields = useRef<Array<HTMLInputElement | null>>([]);
  const focusValue = useRef<number | null>(null);
  // Moved in the commit of the split, before the next key is handled: a key typed right after "="
  // goes into the value however fast it comes.
  useLayoutEffect(() => {
    const index = focusValue.current;
    if (index === null) return;
    focusValue.current = null;
    const field = valueFields.current[index];
    if (!field) return;
    field.focus();
    field.setSelectionRange(field.value.length, field.value.length);
  });
  // A name given "NAME=value" (typed or pasted) becomes name and masked value; several lines,
  // several rows. The typing then goes on in the value.
  const editName = (index: number, text: string): boolean => {
    const split = rows_from_name_text(rows[index], text);
    if (!split) return false;
    change([...rows.slice(0, index), ...split, ...rows.slice(index + 1)]);
    focusValue.current = index + split.length - 1;
    return true;
  };
  const placeholders = NAME_PLACEHOLDERS[account.provider] ?? NAME_PLACEHOLDERS.codex;

  return (
    <div className="flex flex-col gap-2">
      {rows.map((row, index) => (
        <div key={index} className="flex gap-2">
          <input
            type="text"
            value={row.name}
            onChange={(e) => {
              if (!editName(index, e.target.value)) edit(index, { name: e.target.value });
            }}
            onPaste={(e) => {
              // A single-line field would drop the line ends of pasted lines.
              const field = e.currentTarget;
              const pasted = e.clipboardData.getData("text");
              const text = field.value.slice(0, field.selectionStart ?? field.value.length) + pasted +
                field.value.slice(field.selectionEnd ?? field.value.length);
              if (editName(index, text)) e.preventDefault();
            }}
            placeholder={placeholders[index % placeholders.length]}
            spellCheck={false}
            autoComplete="off"
            aria-label="Variable name"
            className={`${INPUT} w-2/5 font-mono`}
          />
          <input
            type="password"
            ref={(field) => {
              valueFields.current[index] = field;
            }}
            value={row.value}
            onChange={(e) => edit(index, { value: e.target.value })}
            placeholder="..."
            spellCheck={false}
            autoComplete="new-password"
            aria-label="Variable value"
            className={`${INPUT} min-w-0 flex-1 font-mono`}
          />
          <UiIconButton
            size={8}
            tone="themed"
            onClick={() => change(rows.filter((_, i) => i !== index))}
            label="Remove variable"
          >
            <X size={13} aria-hidden="true" />
          </UiIconButton>
        </div>
      ))}
      <div>
        <SettingsButton variant="ghost" icon={<Plus size={12} />} onClick={() => setRows([...rows, { name: "", value: "" }])}>
          Add variable
        </SettingsButton>
      </div>
    </div>
  );
}

function rows_or_blank(env: Record<string, string>): EnvRow[] {
  const rows = env_rows(env);
  return rows.length > 0 ? rows : [{ name: "", value: "" }];
}
