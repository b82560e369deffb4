// Feeds a pane's output to its emulator one slice at a time: the next slice goes in only after the
// emulator reported the previous one written, so a large burst never blocks the page in one piece.
// Output of a pane process that its emulator paces is reported written (for its acknowledgement,
// in output units) once the emulator has parsed it, or when it is dropped. A slice is either a
// process's live output or the pane's own text (its kept output, its lines), never both, so that
// the emulator answers the queries of live output alone (see queryAnswers.ts). Output that nobody
// waits for is held up to a limit: an emulator that cannot keep up with it drops its oldest part,
// keeping the modes that part set (see skippedModes.ts) and saying how much it skipped.

import { error_text } from "../lib/errors";
import { output_units } from "./outputUnits";
import { empty_mode_scan, inside_sequence, scan_modes, sequence_rest_length, skipped_output_text, type ModeScan } from "./skippedModes";
import { create_write_turns, type WriteTurns } from "./writeTurns";

export const OUTPUT_SLICE_CHARS = 65_536;
// Pending text at least this long is written in slices of its own rather than joined with others.
export const OWN_SLICE_CHARS = 4_096;
// An emulator that no view of a drawn page shows parses in small slices with a pause after each,
// so that it answers its program's queries without taking the page's time from the panes shown
// and from the output events themselves.
export const BACKGROUND_SLICE_CHARS = 16_384;
export const BACKGROUND_PAUSE_MS = 16;
// The most pending text a writer holds; beyond it the oldest is dropped. Twice what the store
// keeps of a pane: the emulator's screen and scrollback come from the newest of a flood anyway.
export const PENDING_LIMIT_CHARS = 1_048_576;
// An emulator that no view shows and that drops output parses nothing until the drops have stopped
// this long: what it would parse in between is likely dropped next, and the burst is skipped whole,
// with one line.
export const SKIP_QUIET_MS = 100;
// What a view that comes to a pane whose emulator is behind has parsed first: the newest slice of
// what is pending. The older part is skipped as above, so the view shows the program's present
// output at once: what its flow window lets through next pushes the rest out of the scrollback.
export const COME_BACK_CHARS = OUTPUT_SLICE_CHARS;
// How much of the last slice written is looked at for a sequence a drop cuts in two.
const WRITTEN_TAIL_CHARS = 256;

// Where a text comes from: a process number for live output that the emulator paces (reported
// taken once parsed), LIVE for live output already acknowledged, nothing for the pane's own text.
export const LIVE = "live";
export type OutputSource = number | typeof LIVE | undefined;

// The part of the emulator the writer uses.
export interface OutputSink {
  write(data: string, callback: () => void): void;
  scrollToBottom(): void;
}

export interface PaneOutputWriter {
  queue(text: string, source?: OutputSource): void;
  // Drops what is pending; a write under way finishes without starting another.
  reset(): void;
  // Reports every paced text pending or being parsed taken now; it is still written, unpaced.
  release(): void;
  pendingLength(): number;
  // True while the emulator parses a slice of a process's live output.
  parsingLive(): boolean;
}

// Called with each process's output units (see outputUnits.ts) that were written or dropped.
type OnTaken = (processId: number, chars: number) => void;

// Output units by process number.
type Credits = Map<number, number>;

function add_credit(credits: Credits, source: OutputSource, text: string): void {
  if (typeof source !== "number" || text === "") return;
  credits.set(source, (credits.get(source) ?? 0) + output_units(text));
}

// Pending output is held as chunks rather than one growing string: cutting a slice off the front
// of a huge joined string would copy the rest of it on every slice.
export class ChunkQueue {
  private chunks: string[] = [];
  private sources: OutputSource[] = [];
  private head = 0; // index of the first chunk still pending
  private offset = 0; // code units of chunks[head] already taken
  private length = 0;

  push(text: string, source: OutputSource): void {
    this.chunks.push(text);
    this.sources.push(source);
    this.length += text.length;
  }

  // Drops the oldest `count` code units; their processes' shares are added to credits. Answers
  // the dropped text, in pieces.
  drop(count: number, credits: Credits): string[] {
    const dropped: string[] = [];
    let wanted = Math.min(count, this.length);
    while (wanted > 0) {
      const chunk = this.chunks[this.head];
      const room = chunk.length - this.offset;
      const cut = Math.min(room, wanted);
      const piece = cut === chunk.length ? chunk : chunk.slice(this.offset, this.offset + cut);
      add_credit(credits, this.sources[this.head], piece);
      dropped.push(piece);
      this.length -= cut;
      wanted -= cut;
      this.advance(cut, room);
    }
    this.compact();
    return dropped;
  }

  // Up to `count` code units from the front, left in the queue.
  peek(count: number): string {
    let text = "";
    for (let i = this.head; i < this.chunks.length && text.length < count; i++) {
      const start = i === this.head ? this.offset : 0;
      text += this.chunks[i].slice(start, start + count - text.length);
    }
    return text;
  }

  // Every pending share is added to credits, and its text stays as live output nobody waits for.
  release(credits: Credits): void {
    for (let i = this.head; i < this.chunks.length; i++) {
      if (typeof this.sources[i] !== "number") continue;
      add_credit(credits, this.sources[i], i === this.head ? this.chunks[i].slice(this.offset) : this.chunks[i]);
      this.sources[i] = LIVE;
    }
  }

  // Moves past `count` code units of the first chunk, which had `room` left. A chunk wholly gone
  // is let go at once: under a flood thousands of them go between two compactions, and each may
  // be tens of kilobytes.
  private advance(count: number, room: number): void {
    if (count < room) {
      this.offset += count;
      return;
    }
    this.chunks[this.head] = "";
    this.head += 1;
    this.offset = 0;
  }

  // The slots of the chunks gone are given back once they are half of the array.
  private compact(): void {
    if (this.head === this.chunks.length) {
      this.chunks = [];
      this.sources = [];
      this.head = 0;
    } else if (this.head >= 64 && this.head * 2 >= this.chunks.length) {
      this.chunks = this.chunks.slice(this.head);
      this.sources = this.sources.slice(this.head);
      this.head = 0;
    }
  }

  // How many chunks the queue holds, pending or not.
  heldChunks(): number {
    return this.chunks.filter((chunk) => chunk !== "").length;
  }

  size(): number {
    return this.length;
  }

  frontIsLive(): boolean {
    return this.length > 0 && this.sources[this.head] !== undefined;
  }

  // Up to `count` UTF-16 code units from the front, removed from the queue; their processes'
  // shares are added to credits. Small chunks of one kind (live or the view's own) are joined
  // into one slice; a large one (a flood's chunk) makes a slice of its own, cut without a copy, so
  // a flood's text is not copied again.
  take(count: number, credits: Credits): string {
    const parts: string[] = [];
    let wanted = Math.min(count, this.length);
    const live = this.frontIsLive();
    while (wanted > 0) {
      const chunk = this.chunks[this.head];
      const room = chunk.length - this.offset;
      const large = room >= OWN_SLICE_CHARS;
      if (parts.length > 0 && (large || (this.sources[this.head] !== undefined) !== live)) break;
      const taken = Math.min(room, wanted);
      const part = taken === chunk.length ? chunk : chunk.slice(this.offset, this.offset + taken);
      add_credit(credits, this.sources[this.head], part);
      parts.push(part);
      this.length -= taken;
      wanted -= taken;
      this.advance(taken, room);
      if (large) break;
    }
    this.compact();
    return parts.length === 1 ? parts[0] : parts.join("");
  }

  // Empties the queue; what it held is added to credits.
  clear(credits: Credits): void {
    for (let i = this.head; i < this.chunks.length; i++) {
      add_credit(credits, this.sources[i], i === this.head ? this.chunks[i].slice(this.offset) : this.chunks[i]);
    }
    this.chunks = [];
    this.sources = [];
    this.head = 0;
    this.offset = 0;
    this.length = 0;
  }
}

// The scan to go on from after a drop: the start of a sequence the emulator was given the first
// part of, or nothing.
function scan_after(written: string): ModeScan {
  const start = written.lastIndexOf("\x1b");
  const scan = start === -1 ? empty_mode_scan() : scan_modes(written.slice(start));
  return inside_sequence(scan) ? scan : empty_mode_scan();
}

// The turns a writer takes for its slices: its own unless it shares the page's with other panes.
interface WriterTurns {
  paneId: string;
  turns: WriteTurns;
  // Whether a view of a drawn page shows the pane (else it parses in the background).
  shown?: () => boolean;
}

export function create_pane_output_writer(
  sink: () => OutputSink | null,
  onError: (text: string) => void,
  sliceChars: number = OUTPUT_SLICE_CHARS,
  onTaken: OnTaken = () => {},
  { paneId, turns, shown = () => true }: WriterTurns = { paneId: "", turns: create_write_turns() },
): PaneOutputWriter {
  const pending = new ChunkQueue();
  let draining = false;
  // A reset starts a new generation; callbacks of an older write then stop instead of draining.
  let generation = 0;
  // The shares of the slice the emulator is parsing, and whether that slice is live output.
  let writing: Credits = new Map();
  let writingLive = false;
  // Gives up the turn this writer waits for or writes in.
  let leaveTurn = () => {};
  // Output dropped since the emulator last parsed anything: what it set, how long it was, and
  // when the last drop came.
  let skipped: { scan: ModeScan; chars: number; at: number } | null = null;
  // The end of the last slice written, whose last sequence the emulator may not have finished.
  let writtenTail = "";
  // Whether the last slice was parsed while no view showed the pane.
  let wroteUnshown = false;

  const report = (credits: Credits) => {
    for (const [processId, chars] of credits) onTaken(processId, chars);
  };
  const reportWriting = () => {
    const done = writing;
    writing = new Map();
    report(done);
  };
  const dropPending = () => {
    const dropped: Credits = new Map();
    pending.clear(dropped);
    skipped = null;
    report(dropped);
  };

  // Drops the oldest pending output beyond the limit, and the rest of a sequence the cut falls in.
  const trim = (limit = PENDING_LIMIT_CHARS) => {
    const dropped: Credits = new Map();
    let scan = skipped?.scan ?? scan_after(writtenTail);
    let chars = skipped?.chars ?? 0;
    const drop = (count: number) => {
      for (const piece of pending.drop(count, dropped)) {
        scan = scan_modes(piece, scan);
        chars += piece.length;
      }
    };
    drop(pending.size() - limit);
    while (inside_sequence(scan) && pending.size() > 0) {
      const front = pending.peek(OWN_SLICE_CHARS);
      const rest = sequence_rest_length(scan, front);
      drop(rest);
      if (rest < front.length) break;
    }
    // Nor half a character.
    if (/^[\udc00-\udfff]/.test(pending.peek(1))) drop(1);
    if (chars > 0) skipped = { scan, chars, at: Date.now() };
    report(dropped);
  };

  const write = (mine: number, end: () => void) => {
    const emulator = sink();
    if (mine !== generation || !emulator) {
      if (mine === generation) {
        dropPending();
        draining = false;
      }
      end();
      return;
    }
    const background = !shown();
    if (wroteUnshown && !background && pending.size() > COME_BACK_CHARS) trim(COME_BACK_CHARS);
    wroteUnshown = background;
    if (skipped && background && Date.now() - skipped.at < SKIP_QUIET_MS) {
      end();
      setTimeout(() => drain(mine), BACKGROUND_PAUSE_MS);
      return;
    }
    let slice: string;
    if (skipped) {
      // What was skipped comes first, as the pane's own text.
      slice = skipped_output_text(skipped.scan, skipped.chars);
      skipped = null;
      writingLive = false;
    } else {
      writingLive = pending.frontIsLive();
      const most = turns.sliceFor(paneId, background ? Math.min(sliceChars, BACKGROUND_SLICE_CHARS) : sliceChars);
      slice = pending.take(most, writing);
    }
    if (slice === "") {
      writingLive = false;
      draining = false;
      end();
      return;
    }
    writtenTail = slice.length > WRITTEN_TAIL_CHARS ? slice.slice(-WRITTEN_TAIL_CHARS) : slice;
    try {
      emulator.write(slice, () => {
        end();
        writingLive = false;
        if (mine !== generation) return;
        reportWriting();
        emulator.scrollToBottom();
        if (background) setTimeout(() => drain(mine), BACKGROUND_PAUSE_MS);
        else drain(mine);
      });
    } catch (error) {
      end();
      writingLive = false;
      // What a failed emulator was given is never drawn: it is taken all the same, or the pane
      // would wait for it for good.
      reportWriting();
      dropPending();
      draining = false;
      onError(error_text(error));
    }
  };

  const drain = (mine: number) => {
    if (mine !== generation) return;
    // A cut inside a sequence waits for the sequence's rest, which is dropped too.
    if ((pending.size() === 0 && !skipped) || (skipped && inside_sequence(skipped.scan))) {
      draining = false;
      return;
    }
    leaveTurn = turns.take(paneId, (end) => write(mine, end), shown());
  };

  return {
    queue(text: string, source?: OutputSource) {
      if (!text) return;
      pending.push(text, source);
      // A cut that fell in a sequence drops its rest from the output that follows.
      if (pending.size() > PENDING_LIMIT_CHARS || (skipped && inside_sequence(skipped.scan))) trim();
      if (draining) return;
      draining = true;
      const mine = generation;
      queueMicrotask(() => drain(mine));
    },
    reset() {
      generation += 1;
      leaveTurn();
      reportWriting();
      dropPending();
      draining = false;
    },
    release() {
      const released: Credits = new Map();
      pending.release(released);
      report(released);
      reportWriting();
    },
    pendingLength: () => pending.size(),
    parsingLive: () => writingLive,
  };
}
