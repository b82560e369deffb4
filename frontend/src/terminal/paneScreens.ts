// The screens of the mounted panes' emulators, read from their buffers, for end-to-end tests and
// benchmarks: the text the emulator holds in view, without reading (and laying out) its DOM.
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

const mounted = new Map<string, ScreenSource>();

export function register_emulator(paneId: string, term: ScreenSource): () => void {
  mounted.set(paneId, term);
  return () => {
    if (mounted.get(paneId) === term) mounted.delete(paneId);
  };
}

// The rows in view of the pane's emulator; null when no view shows the pane.
export function pane_screen(paneId: string): string[] | null {
  const term = mounted.get(paneId);
  return term ? screen_rows(term) : null;
}
