// What a saved or restored workspace looks like: nothing is running after a restart.
import { clamp_layout_count } from "./defaults";
import { defined_members, omit } from "./records";
import type { Agent, Pane, ProviderAccount, WorkspaceHistoryEntry } from "./types";

export function normalize_pane(pane: Pane): Pane {
  return pane.status === "running" ? { ...omit(pane, "processId"), status: "idle" } : pane;
}

export function normalize_agent(agent: Agent): Agent {
  return agent.status === "running" ? { ...omit(agent, "currentTask", "assignedTerminalPane"), status: "idle" } : agent;
}

// An entry without agents or panes stays without them; its layout count is one that can be built.
export function normalize_history_entry(entry: WorkspaceHistoryEntry): WorkspaceHistoryEntry {
  return defined_members({
    ...entry,
    layoutCount: entry.layoutCount == null ? undefined : clamp_layout_count(entry.layoutCount),
    agents: entry.agents?.map(normalize_agent),
    panes: entry.panes?.map(normalize_pane),
  });
}

// The variable names of the account's environment, each with an empty value.
function env_names_only(env: Record<string, string>): Record<string, string> {
  const names: Record<string, string> = {};
  for (const name of Object.keys(env)) names[name] = "";
  return names;
}

// The accounts as they may be written anywhere but the credential store.
export function provider_accounts_without_secrets(accounts: ProviderAccount[]): ProviderAccount[] {
  return accounts.map((account) => provider_account_with_values(account, {}));
}

// The account with its variable names, and of their values only those of `kept`.
export function provider_account_with_values(account: ProviderAccount, kept: Record<string, string>): ProviderAccount {
  const env = env_names_only(account.env ?? {});
  for (const name of Object.keys(env)) if (kept[name]) env[name] = kept[name];
  return { ...account, env };
}

export function has_secret_values(env: Record<string, string>): boolean {
  return Object.values(env).some((value) => value !== "");
}

function is_object(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// A stored document, of whatever shape, as it may be kept in a settings row: every provider
// account's variables with empty values (an `env` that is no object holds no names to keep).
export function document_without_secret_values(doc: unknown): unknown {
  if (!is_object(doc) || !is_object(doc.settings) || !Array.isArray(doc.settings.providerAccounts)) return doc;
  const accounts = doc.settings.providerAccounts.map((account: unknown) => {
    if (!is_object(account) || !("env" in account)) return account;
    return { ...account, env: is_object(account.env) ? env_names_only(account.env as Record<string, string>) : {} };
  });
  return { ...doc, settings: { ...doc.settings, providerAccounts: accounts } };
}
