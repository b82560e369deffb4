// A pane's screen as the user sees it, read from its emulator's buffer through the page's terminal
// hook (reading the emulator's DOM rows would make the page lay them out on every poll).
import { execFileSync } from "node:child_process";

// Page side: the rows of a mounted pane's emulator, or null when no view shows the pane.
export const SCREEN_ROWS = "return window.__QUILLMOOR_TERMINAL__?.screen(arguments[0]) ?? null";

export async function paneScreen(app, paneId) {
  return (await app.script(SCREEN_ROWS, paneId)) ?? [];
}

export async function paneMounted(app, paneId) {
  return (await app.script(SCREEN_ROWS, paneId)) !== null;
}

// How many pixels of the X display have each of the given colours ([r, g, b] each), read from a
// dump of the root window: what a page that no driver can reach any more (after a crash of its
// web process) shows.
export function displayColourCounts(colours) {
  const dump = execFileSync("xwd", ["-root", "-silent"], { maxBuffer: 64 * 1024 * 1024 });
  const field = (i) => dump.readUInt32BE(i * 4);
  const [headerSize, width, height, byteOrder, bitsPerPixel, bytesPerLine] = [field(0), field(4), field(5), field(7), field(11), field(12)];
  const [redMask, greenMask, blueMask, ncolors] = [field(14), field(15), field(16), field(19)];
  const bytes = bitsPerPixel / 8;
  if ((bytes !== 3 && bytes !== 4) || byteOrder !== 0 || redMask !== 0xff0000 || greenMask !== 0xff00 || blueMask !== 0xff) {
    throw new Error(`a display whose pixels this does not read: ${JSON.stringify({ bitsPerPixel, byteOrder, redMask, greenMask, blueMask })}`);
  }
  // Blue, green, red in the bytes of each pixel, as one number.
  const wanted = new Map(colours.map(([r, g, b], i) => [b | (g << 8) | (r << 16), i]));
  const counts = colours.map(() => 0);
  const start = headerSize + ncolors * 12;
  for (let y = 0; y < height; y++) {
    let at = start + y * bytesPerLine;
    for (let x = 0; x < width; x++, at += bytes) {
      const i = wanted.get(dump[at] | (dump[at + 1] << 8) | (dump[at + 2] << 16));
      if (i !== undefined) counts[i] += 1;
    }
  }
  return counts;
}

// Presses keys in the program's main window with X key events, as a user does: for a page that no
// driver can reach any more.
export async function pressKeysInWindow(app, keys) {
  const main = (await app.windows()).find((w) => w.title === "Quillmoor" && w.mapped);
  execFileSync("xdotool", ["windowactivate", "--sync", main.id]);
  execFileSync("xdotool", ["key", keys]);
}
