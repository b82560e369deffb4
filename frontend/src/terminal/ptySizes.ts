// Each pane's terminal size as the back-end last made it (a start, a resize, a page load's
// re-attach): an emulator made before its first view is made at that size, so a program's output
// is laid out and its queries answered as on its terminal.
import type { TerminalSize } from "../lib/commands";

export const ptySizes = new Map<string, TerminalSize>();
