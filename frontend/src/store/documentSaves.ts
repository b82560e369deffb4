// The workspace document's writes, one at a time in the order they were made; only a page that is
// hidden or left sends its save without waiting for the one before to be answered. A stored
// document from which something was left out at the restore is kept under its own key before the
// first save replaces it.
import { update_settings } from "../lib/commands";
import { PREVIOUS_WORKSPACE_STATE_KEY, WORKSPACE_STATE_KEY } from "./workspaceDocument";
import type { WorkspaceDocument } from "./types";

export interface DocumentSaves {
  // The stored document to keep before the first save.
  keep_previous(stored: unknown): void;
  // Saves `doc` after the saves before it. `now`: the page is going away and may not live to see
  // an earlier save answered, so the save is sent at once instead of after it. The back-end keeps
  // one key's saves in the order sent, and the earlier saves still waiting are dropped.
  save(doc: WorkspaceDocument, now?: boolean): void;
  // Settles when every save made so far has settled, failed ones too.
  settled(): Promise<void>;
}

export function create_document_saves(): DocumentSaves {
  let queue: Promise<void> = Promise.resolve();
  // Saves are numbered as they are made; one that finds a newer save sent already is dropped.
  let saves_made = 0;
  let newest_sent = 0;
  // The stored document, while something of it was left out and it is not kept yet.
  let previous_to_keep: unknown;

  const send = (save: number, doc: WorkspaceDocument): Promise<unknown> | undefined => {
    if (save <= newest_sent) return undefined;
    newest_sent = save;
    return update_settings(WORKSPACE_STATE_KEY, doc);
  };

  return {
    keep_previous(stored) {
      previous_to_keep = stored;
    },
    save(doc, now = false) {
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
    },
    settled: () => queue,
  };
}
