// One emulator per pane for the pane's life: made when the pane first needs one (its view mounts,
// or its process prints), disposed when the pane leaves the store (its own removal, or its
// workspace's). A view only attaches the emulator's element to its container and takes it out
// again, so nothing is replayed when a view comes back, and the buffer reflows at a new size.
// While no view shows it, the emulator goes on parsing the pane's live output, so the program's
// queries are answered whatever is on screen; only a view of a drawn page paces the program.
import { FitAddon } from "@xterm/addon-fit";
import type { Terminal } from "@xterm/xterm";

import { useWorkspaceStore, type WorkspaceState } from "../store/workspaceStore";
import { create_emulator } from "./emulator";
import { output_units } from "./outputUnits";
import { on_page_drawn_change } from "./pageDrawn";
import { is_copy_keys } from "./paneKeys";
import { create_pane_output_writer, OUTPUT_SLICE_CHARS, type OutputSource, type PaneOutputWriter } from "./paneOutput";
import { register_emulator, register_pane_emulator } from "./paneScreens";
import { hold_query_answers } from "./queryAnswers";
import { hold_unseen_selection_redraws } from "./unseenRedraws";
import { sessionBuffers, TerminalService, type TerminalServiceApi } from "./terminalService";
import { ptySizes } from "./ptySizes";
import { pageWriteTurns } from "./writeTurns";

export const WELCOME_LINE = "Quillmoor embedded command terminal.\r\n";

interface PaneEmulator {
  readonly term: Terminal;
  readonly fit: FitAddon;
  // Shows the emulator in the container until the answer is called; `onError` gets the
  // emulator's failures meanwhile (and one from before, at once).
  attach(container: HTMLElement, onError: (text: string) => void): () => void;
}

interface Entry extends PaneEmulator {
  writer: PaneOutputWriter;
  dispose(): void;
}

const entries = new Map<string, Entry>();

function create_entry(paneId: string, terminal: TerminalServiceApi): Entry {
  const term = create_emulator(useWorkspaceStore.getState().settings.terminalFontSize);
  // At its terminal's size from the first byte; a view's fit changes both together.
  const size = ptySizes.get(paneId);
  if (size && (size.cols !== term.cols || size.rows !== term.rows)) term.resize(size.cols, size.rows);
  const fit = new FitAddon();
  term.loadAddon(fit);
  // The element that moves from view to view; the emulator opens into it on its first view.
  const host = document.createElement("div");
  host.className = "terminal-emulator-host";
  let opened = false;
  let failure = "";
  let view: { onError(text: string): void } | null = null;

  const writer = create_pane_output_writer(
    () => (entries.get(paneId) === entry ? term : null),
    (text) => {
      failure = text;
      view?.onError(text);
    },
    OUTPUT_SLICE_CHARS,
    (processId, chars) => terminal.acknowledge(paneId, processId, chars),
    { paneId, turns: pageWriteTurns, shown: () => terminal.shownInView(paneId) },
  );
  const held = hold_query_answers(term.parser, () => writer.parsingLive());
  const unregister = register_pane_emulator(paneId, term);
  const input = term.onData((data) => {
    terminal.write(paneId, data).catch(() => {});
  });
  // Ctrl+Shift+C copies the selection (Ctrl+C stays the program's interrupt).
  term.attachCustomKeyEventHandler((event) => {
    if (!is_copy_keys(event)) return true;
    if (event.type === "keydown" && term.hasSelection()) {
      navigator.clipboard.writeText(term.getSelection()).catch(() => {});
    }
    return false;
  });

  const entry: Entry = {
    term,
    fit,
    writer,
    attach(container, onError) {
      const mine = { onError };
      view = mine;
      container.appendChild(host);
      if (!opened) {
        term.open(host);
        hold_unseen_selection_redraws(term);
        opened = true;
      }
      const fontSize = useWorkspaceStore.getState().settings.terminalFontSize;
      if (term.options.fontSize !== fontSize) term.options.fontSize = fontSize;
      const stopShowing = terminal.showInView(paneId);
      const unregister = register_emulator(paneId, term);
      if (failure) onError(failure);
      return () => {
        stopShowing();
        unregister();
        if (view !== mine) return;
        view = null;
        if (host.parentElement === container) host.remove();
        // Not shown: nothing waits for the emulator any more, also for what it has yet to parse.
        writer.release();
      };
    },
    dispose() {
      view = null;
      writer.reset();
      held.dispose();
      input.dispose();
      unregister();
      host.remove();
      try {
        term.dispose();
      } catch {
        // An emulator that fails to dispose is gone all the same.
      }
    },
  };
  // Kept output is there only when the emulator is made after its pane printed: after a page
  // load, from what the back-end kept. It is written as the pane's own text, so its queries are
  // not answered again.
  writer.queue(sessionBuffers.load(paneId) || WELCOME_LINE);
  return entry;
}

// Every pane id the store holds: the open workspace's and the history entries'.
function known_pane_ids(state: Pick<WorkspaceState, "panes" | "workspaceHistory">): Set<string> {
  const ids = new Set(state.panes.map((pane) => pane.id));
  for (const entry of state.workspaceHistory) for (const pane of entry.panes ?? []) ids.add(pane.id);
  return ids;
}

let watching = false;

// Disposes the emulators of panes that have left the store, and lets no program wait for the
// emulators of a page that is not drawn.
function watch_once(): void {
  if (watching) return;
  watching = true;
  useWorkspaceStore.subscribe((state, previous) => {
    if (state.panes === previous.panes && state.workspaceHistory === previous.workspaceHistory) return;
    const known = known_pane_ids(state);
    for (const paneId of [...entries.keys()]) if (!known.has(paneId)) paneEmulators.dispose(paneId);
  });
  on_page_drawn_change((drawn) => {
    if (!drawn) for (const entry of entries.values()) entry.writer.release();
  });
}

// The pane's emulator, made now when it has none.
function entry_for(paneId: string): Entry {
  const found = entries.get(paneId);
  if (found) return found;
  watch_once();
  const entry = create_entry(paneId, TerminalService);
  entries.set(paneId, entry);
  return entry;
}

export const paneEmulators = {
  ensure(paneId: string): PaneEmulator {
    return entry_for(paneId);
  },
  // Output for the pane's emulator: live output paced by it (a process number), live output
  // nobody waits for, or the pane's own text.
  feed(paneId: string, text: string, source?: OutputSource): void {
    let entry: Entry;
    try {
      entry = entry_for(paneId);
    } catch {
      // An emulator that cannot be made shows its error when a view asks for it.
      if (typeof source === "number") TerminalService.acknowledge(paneId, source, output_units(text));
      return;
    }
    entry.writer.queue(text, source);
  },
  dispose(paneId: string): void {
    const entry = entries.get(paneId);
    if (!entry) return;
    entries.delete(paneId);
    ptySizes.delete(paneId);
    entry.dispose();
  },
  disposeAll(): void {
    for (const paneId of [...entries.keys()]) paneEmulators.dispose(paneId);
  },
};
