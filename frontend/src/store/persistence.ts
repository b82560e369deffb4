// The workspace survives a restart as the settings value "workspaceState" (see workspaceDocument).
//
// For the main window component:
//   useEffect(() => start_workspace_persistence(), []);
// `start_workspace_persistence()` reads the stored document (bootRead), restores the store from
// it, lets its `settle` option take up what runs on (the live panes), then saves the store as
// saveTiming says, through documentSaves, with the provider accounts' values on the keyring's
// road (keyringRoad). It answers the cleanup: stop saving, drop a pending save and end a boot
// read that is still under way without restoring. `flush_workspace_save()` writes a pending save
// at once and settles when every started save has settled (for closing the window).
//
// No save happens in a run whose boot read failed, so the stored document stays as it was. A
// stored document is restored member by member; when something of it was left out, its stored
// value (provider-account values emptied) is kept under "workspaceState.previous" before the
// first save replaces it. Saving starts as soon as the document is restored and never waits for
// the credential store. The document carries the variable names with empty values, and the
// values the keyring has not taken yet (the notice says so).
import { load_settings_with_retry, mark_boot } from "./bootRead";
import { restorable_workspace_document } from "./documentShape";
import { create_document_saves } from "./documentSaves";
import { create_keyring_road } from "./keyringRoad";
import { document_without_secret_values } from "./normalize";
import { create_delayed_save, create_save_timing, when_page_leaves } from "./saveTiming";
import { report_unsaved_secrets } from "./secretsNotice";
import type { WorkspaceDocument, WorkspaceFields } from "./types";
import { is_workspace_state, snapshot_workspace_state, workspace_state_changed, WORKSPACE_STATE_KEY } from "./workspaceDocument";
import { useWorkspaceStore, type WorkspaceStore } from "./workspaceStore";

let flush_active: (() => Promise<void>) | undefined;

// Writes a pending save now; settles when all started saves have settled.
export function flush_workspace_save(): Promise<void> {
  return flush_active ? flush_active() : Promise.resolve();
}

interface PersistenceOptions {
  // Awaited once the boot read has ended, before the outcome is marked and saving starts: the
  // page's terminal routing takes up the panes that run on (`restored`: the store holds the
  // stored workspace, or the default one when nothing restorable was stored).
  settle?(restored: boolean): Promise<void>;
}

export function start_workspace_persistence(store: WorkspaceStore = useWorkspaceStore, options: PersistenceOptions = {}): () => void {
  let active = true;
  let saving = false;
  const saves = create_document_saves();
  // A save of the document alone that the keyring's answers asked for.
  const resave = create_delayed_save(() => {
    if (saving) save_document(store.getState());
  });
  const keyring = create_keyring_road(store, {
    active: () => active,
    resave: () => {
      if (saving) resave.ask();
    },
  });

  // The document of `state`, carrying the values the keyring has not taken.
  const save_document = (state: WorkspaceFields, now = false) => {
    const doc = snapshot_workspace_state(state, keyring.document_accounts(state.settings.providerAccounts));
    report_unsaved_secrets(keyring.carries_unsaved());
    saves.save(doc, now);
  };
  const timing = create_save_timing<WorkspaceFields>((state, now) => {
    void keyring.sync();
    save_document(state, now);
  });
  const stop_watching_page = when_page_leaves(() => timing.fire(true));
  const unsubscribe = store.subscribe((state, prev) => {
    if (saving && !keyring.filling() && workspace_state_changed(state, prev)) timing.changed(state);
  });

  const flush = async () => {
    timing.fire();
    await Promise.all([saves.settled(), keyring.settled()]);
    resave.now();
    await saves.settled();
  };
  flush_active = flush;

  // A settle that fails leaves the page as it is: its boot read has still ended.
  const settle = async (restored: boolean) => {
    try {
      await options.settle?.(restored);
    } catch {
      // ignored
    }
  };
  const fail = async () => {
    await settle(false);
    mark_boot("failed");
  };

  const boot = async () => {
    let answer: Record<string, unknown>;
    try {
      answer = await load_settings_with_retry();
    } catch {
      return fail(); // saving stays off for this run
    }
    if (!active) return;

    const stored = typeof answer === "object" && answer !== null ? answer[WORKSPACE_STATE_KEY] : undefined;
    const restorable = is_workspace_state(stored);
    if (restorable) {
      const restored = restorable_workspace_document(stored as Record<string, unknown>);
      if (restored.leftOut) saves.keep_previous(document_without_secret_values(stored));
      try {
        store.getState().hydratePersistedWorkspace(restored.doc as WorkspaceDocument);
      } catch {
        // A document that cannot be applied is kept as it is: no restore and no save.
        return fail();
      }
    }
    keyring.adopt(store.getState().settings.providerAccounts, restorable);
    await settle(true);
    if (!active) return;
    saving = true;
    mark_boot("restored");
    if (restorable) void keyring.read_restored();
  };
  void boot();

  return () => {
    active = false;
    saving = false;
    timing.stop();
    resave.stop();
    stop_watching_page();
    unsubscribe();
    if (flush_active === flush) flush_active = undefined;
  };
}
