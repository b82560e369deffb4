// The options of a pane's emulator, shared by the pane view and the emulator benchmark.
import type { ITerminalOptions } from "@xterm/xterm";

export const EMULATOR_OPTIONS: ITerminalOptions = {
  cursorBlink: true,
  convertEol: true,
  fontFamily: "JetBrains Mono, Cascadia Code, monospace",
  theme: { background: "#070A0F", foreground: "#D8E1EF", cursor: "#3B82F6", selectionBackground: "#1D4ED8AA" },
  scrollback: 6000,
};
