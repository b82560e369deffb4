// Keeps the values of the provider accounts' variables in the OS credential store (one entry per
// account) and out of every saved document.
import {
  delete_provider_account_secrets,
  get_provider_account_secrets,
  set_provider_account_secrets,
} from "../lib/commands";
import { has_secret_values } from "./normalize";
import type { ProviderAccount } from "./types";
import type { WorkspaceStore } from "./workspaceStore";

function same_env(a: Record<string, string> | undefined, b: Record<string, string>): boolean {
  if (!a) return false;
  const keys = Object.keys(b);
  return Object.keys(a).length === keys.length && keys.every((k) => a[k] === b[k]);
}

function as_env(value: unknown): Record<string, string> {
  const env: Record<string, string> = {};
  if (typeof value === "object" && value !== null && !Array.isArray(value)) {
    for (const [name, v] of Object.entries(value)) if (typeof v === "string") env[name] = v;
  }
  return env;
}

// What the credential store is known to hold per account id. Only accounts whose variables
// changed since are written, so an entry that could not be read is never overwritten with blanks.
export class ProviderSecretSync {
  private known = new Map<string, Record<string, string>>();

  // Takes the accounts as they stand without reading or writing anything.
  adopt(accounts: ProviderAccount[]): void {
    this.known = new Map(accounts.map((a) => [a.id, a.env ?? {}]));
  }

  // After a restore: fills each account's empty values from its entry. Accounts whose values
  // came in the document itself keep them; they are answered, to be moved by `store_carried`.
  async fill(store: WorkspaceStore, is_active: () => boolean): Promise<ProviderAccount[]> {
    const accounts = store.getState().settings.providerAccounts;
    const entries = await Promise.all(
      accounts.map((a) => get_provider_account_secrets(a.id).then(as_env, () => undefined)),
    );
    if (!is_active()) return [];

    const carried: ProviderAccount[] = [];
    accounts.forEach((account, i) => {
      const entry = entries[i] ?? {};
      const env = account.env ?? {};
      const filled: Record<string, string> = {};
      for (const [name, value] of Object.entries(env)) filled[name] = value === "" ? (entry[name] ?? "") : value;
      if (!same_env(env, filled)) store.getState().updateProviderAccount(account.id, { env: filled });
      if (has_secret_values(env)) {
        // Unknown until written, so a failed write is retried by the next save.
        this.known.delete(account.id);
        carried.push({ ...account, env: filled });
      } else {
        this.known.set(account.id, filled);
      }
    });
    return carried;
  }

  // Writes the values a document carried; true when any of them is now stored.
  async store_carried(carried: ProviderAccount[]): Promise<boolean> {
    const written = await Promise.all(carried.map((a) => this.write(a.id, a.env)));
    return written.some(Boolean);
  }

  // Brings the credential store in line with the accounts: changed variables are written,
  // entries of removed accounts deleted. Failures are left for the next save to retry.
  async sync(accounts: ProviderAccount[]): Promise<void> {
    const ids = new Set(accounts.map((a) => a.id));
    const jobs: Promise<unknown>[] = [];
    for (const account of accounts) {
      const env = account.env ?? {};
      const known = this.known.get(account.id);
      if (same_env(known, env)) continue;
      // A new account without values has nothing to store.
      if (!known && !has_secret_values(env)) {
        this.known.set(account.id, env);
        continue;
      }
      jobs.push(this.write(account.id, env));
    }
    for (const id of [...this.known.keys()]) {
      if (ids.has(id)) continue;
      jobs.push(
        delete_provider_account_secrets(id).then(
          () => this.known.delete(id),
          () => undefined,
        ),
      );
    }
    await Promise.all(jobs);
  }

  private write(id: string, env: Record<string, string>): Promise<boolean> {
    return set_provider_account_secrets(id, env).then(
      () => {
        this.known.set(id, env);
        return true;
      },
      () => false,
    );
  }
}
