// Feeds a pane's output to its emulator one slice at a time: the next slice goes in only after the
// emulator reported the previous one written, so a large burst never blocks the page in one piece.
// Output of a pane process is reported written (for its acknowledgement, in output units) once
// the emulator has parsed it, or when it is dropped. A slice is either a process's live output or
// the view's own text (its kept output, its lines), never both, so that the emulator answers the
// queries of live output alone (see queryAnswers.ts).

import { error_text } from "../lib/errors";
import { output_units } from "./outputUnits";
import { create_write_turns, type WriteTurns } from "./writeTurns";

export const OUTPUT_SLICE_CHARS = 65_536;
// Pending text at least this long is written in slices of its own rather than joined with others.
export const OWN_SLICE_CHARS = 4_096;

// The part of the emulator the writer uses.
export interface OutputSink {
  write(data: string, callback: () => void): void;
  scrollToBottom(): void;
}

export interface PaneOutputWriter {
  // processId: the text is that process's output (not a line of the view's own).
  queue(text: string, processId?: number): void;
  // Drops what is pending; a write under way finishes without starting another.
  reset(): void;
  pendingLength(): number;
  // True while the emulator parses a slice of a process's live output.
  parsingLive(): boolean;
}

// Called with each process's output units (see outputUnits.ts) that were written or dropped.
export type OnTaken = (processId: number, chars: number) => void;

// Output units by process number.
type Credits = Map<number, number>;

function add_credit(credits: Credits, processId: number | undefined, text: string): void {
  if (processId === undefined || text === "") return;
  credits.set(processId, (credits.get(processId) ?? 0) + output_units(text));
}

// Pending output is held as chunks rather than one growing string: cutting a slice off the front
// of a huge joined string would copy the rest of it on every slice.
class ChunkQueue {
  private chunks: string[] = [];
  private sources: Array<number | undefined> = [];
  private head = 0; // index of the first chunk still pending
  private offset = 0; // code units of chunks[head] already taken
  private length = 0;

  push(text: string, processId: number | undefined): void {
    this.chunks.push(text);
    this.sources.push(processId);
    this.length += text.length;
  }

  size(): number {
    return this.length;
  }

  // Up to `count` UTF-16 code units from the front, removed from the queue; their processes'
  // shares are added to credits. Small chunks of one kind (live or the view's own) are joined
  // into one slice; a large one (a flood's chunk) makes a slice of its own, cut without a copy, so
  // a flood's text is not copied again.
  take(count: number, credits: Credits): string {
    const parts: string[] = [];
    let wanted = Math.min(count, this.length);
    const live = this.sources[this.head] !== undefined;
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
      if (taken === room) {
        this.head += 1;
        this.offset = 0;
      } else {
        this.offset += taken;
      }
      if (large) break;
    }
    if (this.head > 1024 || this.head === this.chunks.length) {
      this.chunks = this.chunks.slice(this.head);
      this.sources = this.sources.slice(this.head);
      this.head = 0;
    }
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

// The turns a writer takes for its slices: its own unless it shares the page's with other panes.
export interface WriterTurns {
  paneId: string;
  turns: WriteTurns;
}

export function create_pane_output_writer(
  sink: () => OutputSink | null,
  onError: (text: string) => void,
  sliceChars: number = OUTPUT_SLICE_CHARS,
  onTaken: OnTaken = () => {},
  { paneId, turns }: WriterTurns = { paneId: "", turns: create_write_turns() },
): PaneOutputWriter {
  const pending = new ChunkQueue();
  let draining = false;
  // A reset starts a new generation; callbacks of an older write then stop instead of draining.
  let generation = 0;
  // The shares of the slice the emulator is parsing.
  let writing: Credits = new Map();
  // Gives up the turn this writer waits for or writes in.
  let leaveTurn = () => {};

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
    const slice = pending.take(turns.sliceFor(paneId, sliceChars), writing);
    if (slice === "") {
      draining = false;
      end();
      return;
    }
    try {
      emulator.write(slice, () => {
        end();
        if (mine !== generation) return;
        reportWriting();
        emulator.scrollToBottom();
        drain(mine);
      });
    } catch (error) {
      end();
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
    if (pending.size() === 0) {
      draining = false;
      return;
    }
    leaveTurn = turns.take(paneId, (end) => write(mine, end));
  };

  return {
    queue(text: string, processId?: number) {
      if (!text) return;
      pending.push(text, processId);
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
    pendingLength: () => pending.size(),
    parsingLive: () => writing.size > 0,
  };
}
