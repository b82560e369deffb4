// Keeps the values of the provider accounts' variables in the OS credential store (one entry per
// account) and out of every saved document while the keyring holds them.
//
// The keyring may be slow, locked or gone: nothing here holds up saving. A restored account's
// entry is read in the background and fills its empty values when it arrives. Until it has been
// read the entry is never written, so a save made meanwhile cannot put blanks over what the
// keyring holds; an entry whose read failed is read again before the account's next write (a
// change of its variables). A value the keyring has not taken (its entry unread or unreadable,
// its write still to come, in flight, waiting at an unlock prompt, or failed) stays in the saved
// document, and a value the stored document carries leaves it as soon as the keyring holds it.
import {
  delete_provider_account_secrets,
  get_provider_account_secrets,
  set_provider_account_secrets,
} from "../lib/commands";
import { has_secret_values, provider_account_with_values } from "./normalize";
import type { ProviderAccount } from "./types";
import type { WorkspaceStore } from "./workspaceStore";

type Env = Record<string, string>;

interface SecretSyncHooks {
  // False once the page's persistence has stopped: late answers then change nothing.
  active(): boolean;
  // An entry arrived: the account's env with its empty values filled.
  fill(accountId: string, env: Env): void;
  // A read failed or ran out of time.
  failed(error: unknown): void;
  // The document is to be saved again, without waiting for a change: the keyring took values the
  // stored document came with, or could not take values the document does not carry yet.
  resave(): void;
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
  // Those of them whose read failed, with the account's env at the failure: read again once it
  // changes.
  private failed_reads = new Map<string, Env>();
  // What was read from the entries of restored accounts whose values are still to be written.
  private read_entries = new Map<string, Env>();
  // Accounts whose last write failed.
  private failed_writes = new Set<string>();
  // Accounts whose values the last document built carries.
  private in_document = new Set<string>();

  constructor(
    private readonly store: WorkspaceStore,
    private readonly hooks: SecretSyncHooks,
  ) {}

  // Takes the accounts as they stand, without reading or writing anything.
  adopt(accounts: ProviderAccount[]): void {
    this.clear();
    this.known = new Map(accounts.map((a) => [a.id, a.env ?? {}]));
  }

  // After a restore: every account's entry is still to be read. The values the document came
  // with are in the database until the keyring holds them.
  adopt_restored(accounts: ProviderAccount[]): void {
    this.clear();
    this.unread = new Map(accounts.map((a) => [a.id, a.env ?? {}]));
    this.in_document = new Set(accounts.filter((a) => has_secret_values(a.env ?? {})).map((a) => a.id));
  }

  // Reads every entry not read yet; each fills its account as it arrives. Values that came in
  // the document itself are left for `sync` to write.
  async read_restored(): Promise<void> {
    await Promise.all([...this.unread.keys()].map((id) => this.read(id)));
  }

  // The accounts as the document to save carries them: each with the values the keyring has not
  // taken and cannot take yet, the others with their names only. Remembered as what the
  // database will hold.
  document_accounts(accounts: ProviderAccount[]): ProviderAccount[] {
    const carried = new Set<string>();
    const document = accounts.map((account) => {
      const kept = this.unsaved_values(account);
      if (has_secret_values(kept)) carried.add(account.id);
      return provider_account_with_values(account, kept);
    });
    this.in_document = carried;
    return document;
  }

  // Whether the last document built carries values the keyring does not hold.
  carries_unsaved(): boolean {
    return this.in_document.size > 0;
  }

  // Brings the credential store in line with the accounts: changed variables are written,
  // entries of removed accounts deleted. Failed writes are left for the next sync to retry; a
  // failed read is tried again once its account's variables have changed.
  async sync(accounts: ProviderAccount[]): Promise<void> {
    const retry = [...this.failed_reads].filter(([id, env]) => {
      const account = accounts.find((a) => a.id === id);
      return account !== undefined && !same_env(env, account.env ?? {});
    });
    if (retry.length > 0) await Promise.all(retry.map(([id]) => this.read(id)));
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

  // The account's values that the keyring is not known to hold: until a write of them has
  // succeeded, whether it is still to come, in flight or failed, or the entry is still unread.
  private unsaved_values(account: ProviderAccount): Env {
    const env = account.env ?? {};
    const known = this.known.get(account.id);
    const held = known ?? this.read_entries.get(account.id) ?? {};
    const kept: Env = {};
    if (same_env(known, env)) return kept;
    for (const [name, value] of Object.entries(env)) if (value !== "" && held[name] !== value) kept[name] = value;
    return kept;
  }

  // Reads one restored account's entry. When the account's values came in the document, known
  // stays unset, so `sync` writes them.
  private async read(id: string): Promise<void> {
    let entry: Env;
    try {
      entry = as_env(await get_provider_account_secrets(id));
    } catch (error) {
      if (this.hooks.active() && this.unread.has(id)) {
        const account = this.store.getState().settings.providerAccounts.find((a) => a.id === id);
        this.failed_reads.set(id, account?.env ?? {});
        this.hooks.failed(error);
      }
      return;
    }
    const restored = this.unread.get(id);
    if (!this.hooks.active() || restored === undefined) return;
    const account = this.store.getState().settings.providerAccounts.find((a) => a.id === id);
    // A removed account's entry is left to `sync` to delete.
    if (!account) return;
    this.unread.delete(id);
    this.failed_reads.delete(id);
    const env = account.env ?? {};
    const filled = filled_from(env, entry);
    if (!same_env(env, filled)) this.hooks.fill(id, filled);
    this.read_entries.set(id, entry);
    if (!has_secret_values(restored)) this.known.set(id, filled_from(restored, entry));
  }

  private clear(): void {
    this.known.clear();
    this.unread.clear();
    this.failed_reads.clear();
    this.read_entries.clear();
    this.failed_writes.clear();
    this.in_document.clear();
  }

  private forget(id: string): void {
    this.known.delete(id);
    this.unread.delete(id);
    this.failed_reads.delete(id);
    this.read_entries.delete(id);
    this.failed_writes.delete(id);
  }

  private write(id: string, env: Env): Promise<boolean> {
    return set_provider_account_secrets(id, env).then(
      () => {
        this.known.set(id, env);
        this.read_entries.delete(id);
        this.failed_writes.delete(id);
        // Values the document carries leave it at once.
        if (this.in_document.has(id) && this.hooks.active()) this.hooks.resave();
        return true;
      },
      () => {
        const first = !this.failed_writes.has(id);
        this.failed_writes.add(id);
        if (first && !this.in_document.has(id) && this.hooks.active()) this.hooks.resave();
        return false;
      },
    );
  }
}
