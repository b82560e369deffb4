// The provider accounts' values on their own road to the OS credential store, beside the saves of
// the document: a sync starts with every save and never holds one up, and the entries fill the
// accounts when they arrive. The first read that fails says so (see secretsNotice).
import { error_text } from "../lib/errors";
import { ProviderSecretSync } from "./providerSecrets";
import { report_unreadable_secrets } from "./secretsNotice";
import type { ProviderAccount } from "./types";
import type { WorkspaceStore } from "./workspaceStore";

export interface KeyringRoadHooks {
  // False once the page's persistence has stopped: late answers then change nothing.
  active(): boolean;
  // The keyring's answers ask for a save of the document alone (see ProviderSecretSync).
  resave(): void;
}

export interface KeyringRoad {
  // True while entries from the credential store fill the accounts: that change is no save.
  filling(): boolean;
  // Takes the accounts as they stand: restored from a document (their entries still to be read),
  // or not.
  adopt(accounts: ProviderAccount[], restored: boolean): void;
  // Reads the restored accounts' entries, then syncs what the document brought along.
  read_restored(): Promise<void>;
  // One credential-store sync at a time, of the accounts as they are when it starts; asks made
  // while one waits to start are the same sync.
  sync(): Promise<void>;
  // Settles when the syncs asked for so far have.
  settled(): Promise<void>;
  // The accounts as the saved document carries them: the values the keyring has not taken.
  document_accounts(accounts: ProviderAccount[]): ProviderAccount[];
  // Whether the last document built carries such values.
  carries_unsaved(): boolean;
}

export function create_keyring_road(store: WorkspaceStore, hooks: KeyringRoadHooks): KeyringRoad {
  let filling = false;
  let told_unreadable = false;
  let queue: Promise<void> = Promise.resolve();
  let sync_waiting = false;
  const secrets = new ProviderSecretSync(store, {
    active: hooks.active,
    fill: (id, env) => {
      filling = true;
      try {
        store.getState().updateProviderAccount(id, { env });
      } finally {
        filling = false;
      }
    },
    failed: (error) => {
      if (told_unreadable) return;
      told_unreadable = true;
      report_unreadable_secrets(error_text(error));
    },
    resave: hooks.resave,
  });

  const sync = (): Promise<void> => {
    if (!sync_waiting) {
      sync_waiting = true;
      queue = queue
        .then(() => {
          sync_waiting = false;
          return secrets.sync(store.getState().settings.providerAccounts);
        })
        .catch(() => undefined);
    }
    return queue;
  };

  return {
    filling: () => filling,
    adopt(accounts, restored) {
      if (restored) secrets.adopt_restored(accounts);
      else secrets.adopt(accounts);
    },
    // Values that came in the document are written to the credential store and, once there,
    // leave the stored document (resave).
    async read_restored() {
      await secrets.read_restored();
      if (hooks.active()) await sync();
    },
    sync,
    settled: () => queue,
    document_accounts: (accounts) => secrets.document_accounts(accounts),
    carries_unsaved: () => secrets.carries_unsaved(),
  };
}
