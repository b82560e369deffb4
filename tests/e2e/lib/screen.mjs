// A pane's screen as the user sees it, read from its emulator's buffer through the page's terminal
// hook (reading the emulator's DOM rows would make the page lay them out on every poll).

// Page side: the rows of a mounted pane's emulator, or null when no view shows the pane.
export const SCREEN_ROWS = "return window.__QUILLMOOR_TERMINAL__?.screen(arguments[0]) ?? null";

export async function paneScreen(app, paneId) {
  return (await app.script(SCREEN_ROWS, paneId)) ?? [];
}

export async function paneMounted(app, paneId) {
  return (await app.script(SCREEN_ROWS, paneId)) !== null;
}
