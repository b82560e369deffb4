// The pane emulators share the page's time: one parses a slice at a time, in turn, and a pane
// typed into lately goes before the others, so its echo waits for one slice of another pane at
// most. While one is typed into, the others write smaller slices, only a few of them each frame
// and, while the page is drawn, one that draws at most every SHARED_TURN_MS: each such turn makes
// a frame that redraws a pane, and the echo's frame waits for the one being drawn. Panes that no
// view shows take their turns too, without that pause: their emulators parse what their programs
// print and answer their queries, and draw nothing.
import { page_drawn } from "./pageDrawn";

// A pane counts as typed into for this long after its last input.
export const TYPING_MS = 1000;
// The slice of a pane that is not typed into while another one is.
export const SHARED_SLICE_CHARS = 4096;
// Turns of panes not typed into, each frame, while one is.
export const SHARED_TURNS_PER_FRAME = 1;
// The least time between two turns of panes not typed into, while one is and the page is drawn.
export const SHARED_TURN_MS = 100;
// A turn that no emulator ends (one disposed while parsing) is given up after this long.
export const TURN_LIMIT_MS = 1000;

export interface WriteTurns {
  // Calls `write` once it is the pane's turn, with the function that ends the turn (idempotent);
  // `draws` tells whether a view shows what it writes. The answer gives up the waiting or running
  // turn.
  take(paneId: string, write: (end: () => void) => void, draws?: boolean): () => void;
  typed(paneId: string): void;
  // The most a pane's next slice may hold, of `sliceChars`.
  sliceFor(paneId: string, sliceChars: number): number;
}

// A page that is not drawn has no frames; its emulators still parse (and answer) in turn.
const next_frame = (callback: () => void) =>
  typeof requestAnimationFrame === "function" && page_drawn() ? requestAnimationFrame(callback) : setTimeout(callback, 16);

export function create_write_turns(
  now: () => number = () => performance.now(),
  frame: (callback: () => void) => unknown = next_frame,
  drawn: () => boolean = page_drawn,
): WriteTurns {
  const waiting: Array<{ paneId: string; write: (end: () => void) => void; draws: boolean }> = [];
  const typedAt = new Map<string, number>();
  let running: { end: () => void } | null = null;
  // Turns of panes not typed into since the last frame, while one is typed into.
  let sharedTurns = 0;
  let sharedAt = -Infinity;
  let frameAsked = false;
  const onFrame = () => {
    frameAsked = false;
    sharedTurns = 0;
    next();
  };
  // The next frame, or the first one after `wait` ms.
  const askFrame = (wait: number) => {
    if (frameAsked) return;
    frameAsked = true;
    if (wait > 0) setTimeout(() => frame(onFrame), wait);
    else frame(onFrame);
  };

  const isTyped = (paneId: string) => {
    const at = typedAt.get(paneId);
    return at !== undefined && now() - at < TYPING_MS;
  };
  const anyTyped = () => {
    for (const paneId of typedAt.keys()) {
      if (isTyped(paneId)) return true;
      typedAt.delete(paneId);
    }
    return false;
  };

  const next = () => {
    if (running || waiting.length === 0) return;
    let first = waiting.findIndex((w) => isTyped(w.paneId));
    if (first < 0 && anyTyped()) {
      const wait = drawn() ? sharedAt + SHARED_TURN_MS - now() : 0;
      // Within the pause, only a turn that draws nothing.
      first = wait > 0 ? waiting.findIndex((w) => !w.draws) : 0;
      if (sharedTurns >= SHARED_TURNS_PER_FRAME || first < 0) {
        askFrame(first < 0 ? wait : 0);
        return;
      }
      sharedTurns += 1;
      if (waiting[first].draws) sharedAt = now();
    }
    const [turn] = waiting.splice(Math.max(first, 0), 1);
    let ended = false;
    const end = () => {
      if (ended) return;
      ended = true;
      clearTimeout(limit);
      if (running === current) running = null;
      next();
    };
    const limit = setTimeout(end, TURN_LIMIT_MS);
    const current = { end };
    running = current;
    try {
      turn.write(end);
    } catch {
      end();
    }
  };

  return {
    take(paneId, write, draws = true) {
      let end: (() => void) | undefined;
      const entry = { paneId, draws, write: (done: () => void) => ((end = done), write(done)) };
      waiting.push(entry);
      next();
      return () => {
        const at = waiting.indexOf(entry);
        if (at >= 0) waiting.splice(at, 1);
        end?.();
      };
    },
    typed(paneId) {
      typedAt.set(paneId, now());
    },
    sliceFor(paneId, sliceChars) {
      return anyTyped() && !isTyped(paneId) ? Math.min(sliceChars, SHARED_SLICE_CHARS) : sliceChars;
    },
  };
}

// The page's one set of turns, shared by every pane's emulator.
export const pageWriteTurns: WriteTurns = create_write_turns();
