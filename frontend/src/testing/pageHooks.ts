// The page's automation hooks: the end-to-end tests and the bench scripts read the panes and time
// the emulator through these window members. The main window installs them once with its own
// parts; nothing in the program reads them.
type PaneRows = (paneId: string) => string[] | null;

interface TerminalHook {
  terminal: object;
  // A pane's output as far as the store keeps it.
  sessionBuffers: { load(paneId: string): string };
  screen: PaneRows;
  lines: PaneRows;
}

type EmulatorBenchHook = (text: string, paneId: string) => Promise<unknown>;

interface PageHooks {
  terminal: TerminalHook;
  emulatorBench: EmulatorBenchHook;
}

declare global {
  interface Window {
    __QUILLMOOR_TERMINAL__?: TerminalHook;
    __QUILLMOOR_EMULATOR_BENCH__?: EmulatorBenchHook;
  }
}

export function install_page_hooks(hooks: PageHooks): void {
  if (typeof window === "undefined") return;
  window.__QUILLMOOR_TERMINAL__ ??= hooks.terminal;
  window.__QUILLMOOR_EMULATOR_BENCH__ ??= hooks.emulatorBench;
}
