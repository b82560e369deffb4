// Keeps the values of the provider accounts' variables in the OS credential store (one entry per
// account) and out of every saved document.
//
// The keyring may be slow, locked or gone: nothing here holds up saving. A restored account's
// entry is read in the background and fills its empty values when it arrives. Until it has been
// read the entry is never written, so a save made meanwhile cannot put blanks over what the
// keyring holds; an entry whose read failed is read again before the next write.
import {
  delete_provider_account_secrets,
  get_provider_account_secrets,
  set_provider_account_secrets,
} from "../lib/commands";
import { has_secret_values } from "./normalize";
import type { ProviderAccount } from "./types";
import type { WorkspaceStore } from "./workspaceStore";

type Env = Record<string, string>;

export interface SecretSyncHooks {
  // False once the page's persistence has stopped: late answers then change nothing.
  active(): boolean;
  // An entry arrived: the account's env with its empty values filled.
  fill(accountId: string, env: Env): void;
  // A read failed or ran out of time.
  failed(error: unknown): void;
}

function same_env(a: Env | undefined, b: Env): boolean {
  if (!a) return false;
  const keys = Object.keys(b);
  return Object.keys(a).length === keys.length && keys.every((k) => a[k] === b[k]);
}

function as_env(value: unknown): Env {
  const env: Env = {};
  if (typeof value === "object" && value !== null && !Array.isArray(value)) {
    for (const [name, v] of Object.entries(value)) if (typeof v === "string") env[name] = v;
  }
  return env;
}

// The env with each empty value taken from the entry.
function filled_from(env: Env, entry: Env): Env {
  const filled: Env = {};
  for (const [name, value] of Object.entries(env)) filled[name] = value === "" ? (entry[name] ?? "") : value;
  return filled;
}

export class ProviderSecretSync {
  // What each account's entry is known to hold: read from it, or written to it.
  private known = new Map<string, Env>();
  // Restored accounts whose entry has not been read yet, with their env as restored.
  private unread = new Map<string, Env>();
  // Those of them whose read failed.
  private failed_reads = new Set<string>();

  constructor(
    private readonly store: WorkspaceStore,
    private readonly hooks: SecretSyncHooks,
  ) {}

  // Takes the accounts as they stand, without reading or writing anything.
  adopt(accounts: ProviderAccount[]): void {
    this.known = new Map(accounts.map((a) => [a.id, a.env ?? {}]));
    this.unread.clear();
    this.failed_reads.clear();
  }

  // After a restore: every account's entry is still to be read.
  adopt_restored(accounts: ProviderAccount[]): void {
    this.known.clear();
    this.unread = new Map(accounts.map((a) => [a.id, a.env ?? {}]));
    this.failed_reads.clear();
  }

  // Reads every entry not read yet; each fills its account as it arrives. Answers the ids of the
  // accounts whose values came in the document itself: they are to be written (by `sync`).
  async read_restored(): Promise<string[]> {
    const results = await Promise.all([...this.unread.keys()].map((id) => this.read(id)));
    return results.filter((id): id is string => id !== undefined);
  }

  // Whether the entry is known to hold what the account had when it was last written or read.
  holds(accountId: string): boolean {
    return this.known.has(accountId);
  }

  // Brings the credential store in line with the accounts: changed variables are written,
  // entries of removed accounts deleted. Failures are left for the next sync to retry; so are
  // failed reads, unless `retry_reads` is false.
  async sync(accounts: ProviderAccount[], retry_reads = true): Promise<void> {
    const ids = new Set(accounts.map((a) => a.id));
    const retry = retry_reads ? [...this.failed_reads].filter((id) => ids.has(id)) : [];
    if (retry.length > 0) await Promise.all(retry.map((id) => this.read(id)));
    if (!this.hooks.active()) return;

    // The accounts as they are now: a retried read may have filled some.
    const current = retry.length > 0 ? this.store.getState().settings.providerAccounts : accounts;
    const jobs: Promise<unknown>[] = [];
    for (const account of current) {
      if (this.unread.has(account.id)) continue;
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
    const present = new Set(current.map((a) => a.id));
    for (const id of new Set([...this.known.keys(), ...this.unread.keys()])) {
      if (present.has(id)) continue;
      jobs.push(
        delete_provider_account_secrets(id).then(
          () => this.forget(id),
          () => undefined,
        ),
      );
    }
    await Promise.all(jobs);
  }

  // Reads one restored account's entry. Answers the id when the account's values came in the
  // document (known stays unset, so `sync` writes them).
  private async read(id: string): Promise<string | undefined> {
    let entry: Env;
    try {
      entry = as_env(await get_provider_account_secrets(id));
    } catch (error) {
      if (this.hooks.active() && this.unread.has(id)) {
        this.failed_reads.add(id);
        this.hooks.failed(error);
      }
      return undefined;
    }
    const restored = this.unread.get(id);
    if (!this.hooks.active() || restored === undefined) return undefined;
    const account = this.store.getState().settings.providerAccounts.find((a) => a.id === id);
    // A removed account's entry is left to `sync` to delete.
    if (!account) return undefined;
    this.unread.delete(id);
    this.failed_reads.delete(id);
    const env = account.env ?? {};
    const filled = filled_from(env, entry);
    if (!same_env(env, filled)) this.hooks.fill(id, filled);
    if (has_secret_values(restored)) return id;
    this.known.set(id, filled_from(restored, entry));
    return undefined;
  }

  private forget(id: string): void {
    this.known.delete(id);
    this.unread.delete(id);
    this.failed_reads.delete(id);
  }

  private write(id: string, env: Env): Promise<boolean> {
    return set_provider_account_secrets(id, env).then(
      () => {
        this.known.set(id, env);
        return true;
      },
      () => false,
    );
  }
}
