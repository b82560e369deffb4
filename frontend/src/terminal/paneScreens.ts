// What the panes' emulators hold, read from their buffers, for end-to-end tests and benchmarks:
// the text of the screen a view shows, and every line of a pane's emulator (its scrollback too,
// each line whole however many rows it wraps over), without reading (and laying out) its DOM.
import type { Terminal } from "@xterm/xterm";

export type ScreenSource = Pick<Terminal, "buffer" | "rows">;

// The rows the emulator shows, as text without trailing blanks.
export function screen_rows(term: ScreenSource): string[] {
  const buffer = term.buffer.active;
  const rows: string[] = [];
  for (let y = buffer.viewportY; y < buffer.viewportY + term.rows; y++) {
    rows.push(buffer.getLine(y)?.translateToString(true) ?? "");
  }
  return rows;
}

// Every line of the buffer, a line that wraps joined with its continuation rows, without
// trailing blanks.
export function buffer_lines(term: Pick<Terminal, "buffer">): string[] {
  const buffer = term.buffer.active;
  const lines: string[] = [];
  for (let y = 0; y < buffer.length; y++) {
    const line = buffer.getLine(y);
    if (!line) continue;
    if (line.isWrapped && lines.length > 0) lines[lines.length - 1] += line.translateToString(false);
    else lines.push(line.translateToString(false));
  }
  return lines.map((line) => line.trimEnd());
}

const mounted = new Map<string, ScreenSource>();
const emulators = new Map<string, Pick<Terminal, "buffer">>();

// Holds the pane's emulator in `map` until the answer is called (and another one has not taken
// its place).
function hold<T>(map: Map<string, T>, paneId: string, term: T): () => void {
  map.set(paneId, term);
  return () => {
    if (map.get(paneId) === term) map.delete(paneId);
  };
}

// The pane's emulator, shown or not, until the answer is called.
export function register_pane_emulator(paneId: string, term: Pick<Terminal, "buffer">): () => void {
  return hold(emulators, paneId, term);
}

// Every line of the pane's emulator; null when the pane has none.
export function pane_lines(paneId: string): string[] | null {
  const term = emulators.get(paneId);
  return term ? buffer_lines(term) : null;
}

// A view shows the pane's emulator until the answer is called.
export function register_emulator(paneId: string, term: ScreenSource): () => void {
  return hold(mounted, paneId, term);
}

// The rows in view of the pane's emulator; null when no view shows the pane.
export function pane_screen(paneId: string): string[] | null {
  const term = mounted.get(paneId);
  return term ? screen_rows(term) : null;
}
