// Feeds a pane's output to its emulator one slice at a time: the next slice goes in only after the
// emulator reported the previous one written, so a large burst never blocks the page in one piece.

import { error_text } from "../lib/errors";

export const OUTPUT_SLICE_CHARS = 65_536;

// The part of the emulator the writer uses.
export interface OutputSink {
  write(data: string, callback: () => void): void;
  scrollToBottom(): void;
}

export interface PaneOutputWriter {
  queue(text: string): void;
  // Drops what is pending; a write under way finishes without starting another.
  reset(): void;
  pendingLength(): number;
}

// Pending output is held as chunks rather than one growing string: cutting a slice off the front
// of a huge joined string would copy the rest of it on every slice.
class ChunkQueue {
  private chunks: string[] = [];
  private head = 0; // index of the first chunk still pending
  private offset = 0; // code units of chunks[head] already taken
  private length = 0;

  push(text: string): void {
    this.chunks.push(text);
    this.length += text.length;
  }

  size(): number {
    return this.length;
  }

  // The first `count` UTF-16 code units, removed from the queue.
  take(count: number): string {
    const parts: string[] = [];
    let wanted = Math.min(count, this.length);
    this.length -= wanted;
    while (wanted > 0) {
      const chunk = this.chunks[this.head];
      const room = chunk.length - this.offset;
      if (room <= wanted) {
        parts.push(this.offset === 0 ? chunk : chunk.slice(this.offset));
        wanted -= room;
        this.head += 1;
        this.offset = 0;
      } else {
        parts.push(chunk.slice(this.offset, this.offset + wanted));
        this.offset += wanted;
        wanted = 0;
      }
    }
    if (this.head > 1024 || this.head === this.chunks.length) {
      this.chunks = this.chunks.slice(this.head);
      this.head = 0;
    }
    return parts.join("");
  }

  clear(): void {
    this.chunks = [];
    this.head = 0;
    this.offset = 0;
    this.length = 0;
  }
}

export function create_pane_output_writer(
  sink: () => OutputSink | null,
  onError: (text: string) => void,
  sliceChars: number = OUTPUT_SLICE_CHARS,
): PaneOutputWriter {
  const pending = new ChunkQueue();
  let draining = false;
  // A reset starts a new generation; callbacks of an older write then stop instead of draining.
  let generation = 0;

  const drain = (mine: number) => {
    if (mine !== generation) return;
    const emulator = sink();
    if (!emulator) {
      pending.clear();
      draining = false;
      return;
    }
    const slice = pending.take(sliceChars);
    if (slice === "") {
      draining = false;
      return;
    }
    try {
      emulator.write(slice, () => {
        if (mine !== generation) return;
        emulator.scrollToBottom();
        drain(mine);
      });
    } catch (error) {
      draining = false;
      onError(error_text(error));
    }
  };

  return {
    queue(text: string) {
      if (!text) return;
      pending.push(text);
      if (draining) return;
      draining = true;
      const mine = generation;
      queueMicrotask(() => drain(mine));
    },
    reset() {
      generation += 1;
      pending.clear();
      draining = false;
    },
    pendingLength: () => pending.size(),
  };
}
