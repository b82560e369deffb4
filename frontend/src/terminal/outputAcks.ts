// Tells the back-end how much of each pane process's output the page has taken, so that it reads
// a pane's terminal only as fast as the page draws it. A pane shown by a view of a drawn page is
// acknowledged as its emulator parses the output; any other pane as soon as the store has kept it.
//
// Acknowledgements are sent in batches: what stays unsent is below one batch per process, far
// under the back-end's low mark, so it never holds a pane up.

import { page_drawn } from "./pageDrawn";

const ACK_BATCH_CHARS = 32_768;

type SendAck = (paneId: string, processId: number, chars: number) => Promise<unknown>;

interface OutputAcks {
  // chars (output units, see outputUnits.ts) of the process's output have been taken.
  taken(paneId: string, processId: number | undefined, chars: number): void;
  // A view draws the pane from now on; the returned function ends that and sends what is owed.
  showInView(paneId: string): () => void;
  // Shown by a view, on a page that is drawn: paced by its emulator.
  shownInView(paneId: string): boolean;
}

export function create_output_acks(
  send: SendAck,
  batchChars: number = ACK_BATCH_CHARS,
  drawn: () => boolean = page_drawn,
): OutputAcks {
  // pane id -> process number -> chars taken but not yet sent
  const owed = new Map<string, Map<number, number>>();
  const views = new Map<string, number>();

  const sendOne = (paneId: string, processId: number, chars: number) => {
    // A pane that has ended or been replaced answers nothing to wait for; failures change nothing.
    send(paneId, processId, chars).catch(() => {});
  };

  const sendAll = (paneId: string) => {
    const processes = owed.get(paneId);
    if (!processes) return;
    owed.delete(paneId);
    for (const [processId, chars] of processes) if (chars > 0) sendOne(paneId, processId, chars);
  };

  return {
    taken(paneId, processId, chars) {
      if (processId === undefined || !(chars > 0)) return;
      let processes = owed.get(paneId);
      if (!processes) {
        processes = new Map();
        owed.set(paneId, processes);
      }
      const total = (processes.get(processId) ?? 0) + chars;
      if (total < batchChars) {
        processes.set(processId, total);
        return;
      }
      processes.delete(processId);
      if (processes.size === 0) owed.delete(paneId);
      sendOne(paneId, processId, total);
    },
    showInView(paneId) {
      views.set(paneId, (views.get(paneId) ?? 0) + 1);
      let shown = true;
      return () => {
        if (!shown) return;
        shown = false;
        const left = (views.get(paneId) ?? 1) - 1;
        if (left > 0) views.set(paneId, left);
        else views.delete(paneId);
        sendAll(paneId);
      };
    },
    shownInView: (paneId) => (views.get(paneId) ?? 0) > 0 && drawn(),
  };
}
