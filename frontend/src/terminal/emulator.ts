// The pane's emulator, shared by the pane view and the emulator benchmark: its options and its
// character widths.
import { Unicode11Addon } from "@xterm/addon-unicode11";
import { Terminal, type ITerminalOptions } from "@xterm/xterm";

const EMULATOR_OPTIONS: ITerminalOptions = {
  cursorBlink: true,
  // Line feeds as the pty sends them: its own output processing adds the carriage return for the
  // programs that ask for it, and a program in raw mode that moves down keeps its column.
  convertEol: false,
  fontFamily: "JetBrains Mono, Cascadia Code, monospace",
  theme: { background: "#070A0F", foreground: "#D8E1EF", cursor: "#3B82F6", selectionBackground: "#1D4ED8AA" },
  scrollback: 6000,
  // The width add-on is reached through the emulator's proposed interface.
  allowProposedApi: true,
};

// Widths by Unicode 11, as the agent tools lay out their lines: an emoji takes two cells.
export function create_emulator(fontSize: number): Terminal {
  const term = new Terminal({ ...EMULATOR_OPTIONS, fontSize });
  term.loadAddon(new Unicode11Addon());
  term.unicode.activeVersion = "11";
  return term;
}
