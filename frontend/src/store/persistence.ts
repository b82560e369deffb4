// The workspace survives a restart as the settings value "workspaceState".
//
// For the main window component:
//   useEffect(() => start_workspace_persistence(), []);
// `start_workspace_persistence()` reads the stored document (retrying while the database opens),
// restores the store from it, lets its `settle` option take up what runs on (the live panes), then
// saves the store 350 ms after the last change of a saved field, yet never more than a second
// after the first change not saved yet, so a crash of the page loses at most that second; a page
// that is hidden or left saves at once. It answers the cleanup: stop saving, drop a pending save
// and end a boot read that is still under way without restoring. `flush_workspace_save()` writes
// a pending save at once and settles when every started save has settled (for closing the window).
//
// No save happens in a run whose boot read failed, so the stored document stays as it was. A
// stored document is restored member by member; when something of it was left out, its stored
// value (provider-account values emptied) is kept under "workspaceState.previous" before the
// first save replaces it. Saves run one at a time, in the order they were made; only a page that
// is hidden or left sends its save without waiting for the one before to be answered.
// Provider-account values go to the OS credential store, in an order of their own: saving starts
// as soon as the document is restored and never waits for the credential store, whose entries
// fill the accounts when they arrive. A failed read says so once (see secretsNotice); the
// document carries the variable names with empty values, and the values the keyring has not
// taken yet (the notice says so).
import { get_settings, update_settings } from "../lib/commands";
import { error_text } from "../lib/errors";
import { restorable_workspace_document } from "./documentShape";
import { defined_members } from "./records";
import {
  document_without_secret_values,
  normalize_agent,
  normalize_history_entry,
  normalize_pane,
  provider_accounts_without_secrets,
} from "./normalize";
import { ProviderSecretSync } from "./providerSecrets";
import { report_unreadable_secrets, report_unsaved_secrets } from "./secretsNotice";
import type { WorkspaceDocument, WorkspaceFields } from "./types";
import { useWorkspaceStore, type WorkspaceStore } from "./workspaceStore";

export const WORKSPACE_STATE_KEY = "workspaceState";
// Where a stored document from which something was left out is kept before the first save.
const PREVIOUS_WORKSPACE_STATE_KEY = "workspaceState.previous";
const SAVE_DELAY_MS = 350;
// However often the store changes, a change is saved this long after it at the latest.
const SAVE_MAX_WAIT_MS = 1000;
const BOOT_RETRY_DELAY_MS = 250;
const BOOT_RETRY_COUNT = 12;
const DB_INITIALIZING = "Database is still initializing";

// The 16 saved fields, in the order the document lists them.
export const PERSISTED_FIELDS = [
  "view",
  "project",
  "projectSummary",
  "workspaceHistory",
  "layoutCount",
  "terminalLayout",
  "rightDockTab",
  "promptHistory",
  "previewUrl",
  "previewDraftUrl",
  "activeMissionId",
  "missions",
  "tasks",
  "agents",
  "panes",
  "settings",
] as const satisfies readonly (keyof WorkspaceFields)[];

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// get_settings, retried while the database is still opening: 12 tries 250 ms apart, then a 13th
// whose answer or failure is final. Any other failure ends it at once.
export async function load_settings_with_retry(): Promise<Record<string, unknown>> {
  for (let attempt = 0; attempt < BOOT_RETRY_COUNT; attempt++) {
    try {
      return await get_settings();
    } catch (error) {
      if (!error_text(error).includes(DB_INITIALIZING)) throw error;
      await sleep(BOOT_RETRY_DELAY_MS);
    }
  }
  return await get_settings();
}

// A restorable document: an object with a `project` or a `workspaceHistory` member.
export function is_workspace_state(value: unknown): value is WorkspaceDocument {
  return (
    typeof value === "object" &&
    value !== null &&
    !Array.isArray(value) &&
    ("project" in value || "workspaceHistory" in value)
  );
}

export function workspace_state_changed(next: WorkspaceFields, prev: WorkspaceFields): boolean {
  return PERSISTED_FIELDS.some((field) => next[field] !== prev[field]);
}

// The document of the 16 saved fields: nothing running, absent members left out, and no secret
// values but those of `providerAccounts` (by default none).
export function snapshot_workspace_state(
  state: WorkspaceFields,
  providerAccounts = provider_accounts_without_secrets(state.settings.providerAccounts),
): WorkspaceDocument {
  return defined_members({
    view: state.view,
    project: state.project,
    projectSummary: state.projectSummary,
    workspaceHistory: state.workspaceHistory.map(normalize_history_entry),
    layoutCount: state.layoutCount,
    terminalLayout: state.terminalLayout,
    rightDockTab: state.rightDockTab,
    promptHistory: state.promptHistory,
    previewUrl: state.previewUrl,
    previewDraftUrl: state.previewDraftUrl,
    activeMissionId: state.activeMissionId,
    missions: state.missions,
    tasks: state.tasks,
    agents: state.agents.map(normalize_agent),
    panes: state.panes.map(normalize_pane),
    settings: { ...state.settings, providerAccounts },
  });
}

let flush_active: (() => Promise<void>) | undefined;

// Writes a pending save now; settles when all started saves have settled.
export function flush_workspace_save(): Promise<void> {
  return flush_active ? flush_active() : Promise.resolve();
}

// The outcome of the boot read, on the document element: changes made before it are not saved,
// so whoever drives the page (the end-to-end tests) waits for it.
function mark_boot(outcome: "restored" | "failed"): void {
  if (typeof document !== "undefined") document.documentElement.dataset.workspaceBoot = outcome;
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
  // Set while entries from the credential store fill the accounts: that change is no save.
  let filling = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let deadline: ReturnType<typeof setTimeout> | undefined;
  let timer_state: WorkspaceFields | undefined;
  let queue: Promise<void> = Promise.resolve();
  // Saves are numbered as they are made; one that finds a newer save sent already is dropped.
  let saves_made = 0;
  let newest_sent = 0;
  let secret_queue: Promise<void> = Promise.resolve();
  let secret_sync_waiting = false;
  // A save of the document alone that the keyring's answers asked for.
  let resave_timer: ReturnType<typeof setTimeout> | undefined;
  let told_unreadable = false;
  const secrets = new ProviderSecretSync(store, {
    active: () => active,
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
    resave: () => {
      if (saving && resave_timer === undefined) resave_timer = setTimeout(resave_now, SAVE_DELAY_MS);
    },
  });
  // The stored document, while something of it was left out and it is not kept yet.
  let previous_to_keep: unknown;

  // One credential-store sync at a time, of the accounts as they are when it starts; requests
  // made while one waits to start are the same request.
  const request_secret_sync = (): Promise<void> => {
    if (!secret_sync_waiting) {
      secret_sync_waiting = true;
      secret_queue = secret_queue
        .then(() => {
          secret_sync_waiting = false;
          return secrets.sync(store.getState().settings.providerAccounts);
        })
        .catch(() => undefined);
    }
    return secret_queue;
  };

  const send = (save: number, doc: WorkspaceDocument): Promise<unknown> | undefined => {
    if (save <= newest_sent) return undefined;
    newest_sent = save;
    return update_settings(WORKSPACE_STATE_KEY, doc);
  };

  // Saves the document of `state` after the saves before it, carrying the values the keyring
  // has not taken. `now`: the page is going away and may not live to see an earlier save
  // answered, so the save is sent at once instead of after it. The back-end keeps one key's
  // saves in the order sent, and the earlier saves still waiting are dropped.
  const enqueue_document = (state: WorkspaceFields, now = false) => {
    const doc = snapshot_workspace_state(state, secrets.document_accounts(state.settings.providerAccounts));
    report_unsaved_secrets(secrets.carries_unsaved());
    const save = ++saves_made;
    const sent = now && previous_to_keep === undefined ? send(save, doc)?.catch(() => undefined) : undefined;
    queue = queue
      .then(async () => {
        await sent;
        if (previous_to_keep !== undefined) {
          await update_settings(PREVIOUS_WORKSPACE_STATE_KEY, previous_to_keep);
          previous_to_keep = undefined;
        }
        await send(save, doc);
      })
      .catch(() => undefined);
  };

  const resave_now = () => {
    if (resave_timer !== undefined) clearTimeout(resave_timer);
    resave_timer = undefined;
    if (saving) enqueue_document(store.getState());
  };

  const enqueue_save = (state: WorkspaceFields, now = false) => {
    void request_secret_sync();
    enqueue_document(state, now);
  };

  const fire = (now = false) => {
    const state = timer_state;
    if (timer !== undefined) clearTimeout(timer);
    if (deadline !== undefined) clearTimeout(deadline);
    timer = undefined;
    deadline = undefined;
    timer_state = undefined;
    if (state) enqueue_save(state, now);
  };

  const schedule = (state: WorkspaceFields) => {
    if (timer !== undefined) clearTimeout(timer);
    timer_state = state;
    timer = setTimeout(() => fire(), SAVE_DELAY_MS);
    deadline ??= setTimeout(() => fire(), SAVE_MAX_WAIT_MS);
  };

  // A hidden page may be ended without another word (a crash, the system reclaiming it), and a
  // page that is left gets no later turn.
  const save_now = () => {
    if (timer_state) fire(true);
  };
  const on_visibility = () => {
    if (document.visibilityState === "hidden") save_now();
  };
  const leaving_events = ["pagehide", "beforeunload"] as const;
  if (typeof window !== "undefined") {
    document.addEventListener("visibilitychange", on_visibility);
    for (const event of leaving_events) window.addEventListener(event, save_now);
  }

  const unsubscribe = store.subscribe((state, prev) => {
    if (saving && !filling && workspace_state_changed(state, prev)) schedule(state);
  });

  const flush = async () => {
    if (timer_state) fire();
    await Promise.all([queue, secret_queue]);
    if (resave_timer !== undefined) resave_now();
    await queue;
  };
  flush_active = flush;

  // The restored accounts' entries, read while saving goes on. Values that came in the document
  // are written to the credential store and, once there, leave the stored document (resave).
  const read_secrets = async () => {
    await secrets.read_restored();
    if (active) await request_secret_sync();
  };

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
      if (restored.leftOut) previous_to_keep = document_without_secret_values(stored);
      try {
        store.getState().hydratePersistedWorkspace(restored.doc as WorkspaceDocument);
      } catch {
        // A document that cannot be applied is kept as it is: no restore and no save.
        return fail();
      }
      secrets.adopt_restored(store.getState().settings.providerAccounts);
    } else {
      secrets.adopt(store.getState().settings.providerAccounts);
    }
    await settle(true);
    if (!active) return;
    saving = true;
    mark_boot("restored");
    if (restorable) void read_secrets();
  };
  void boot();

  return () => {
    active = false;
    saving = false;
    if (timer !== undefined) clearTimeout(timer);
    if (deadline !== undefined) clearTimeout(deadline);
    if (resave_timer !== undefined) clearTimeout(resave_timer);
    timer = undefined;
    deadline = undefined;
    timer_state = undefined;
    if (typeof window !== "undefined") {
      document.removeEventListener("visibilitychange", on_visibility);
      for (const event of leaving_events) window.removeEventListener(event, save_now);
    }
    unsubscribe();
    if (flush_active === flush) flush_active = undefined;
  };
}
