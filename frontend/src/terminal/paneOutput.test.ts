import { describe, expect, it, vi } from "vitest";

import { LINE_FEED_UNITS } from "./outputUnits";
import {
  BACKGROUND_PAUSE_MS,
  ChunkQueue,
  BACKGROUND_SLICE_CHARS,
  COME_BACK_CHARS,
  create_pane_output_writer,
  LIVE,
  OUTPUT_SLICE_CHARS,
  OWN_SLICE_CHARS,
  PENDING_LIMIT_CHARS,
  SKIP_QUIET_MS,
  type OutputSink,
} from "./paneOutput";
import { empty_mode_scan, scan_modes, skipped_output_text } from "./skippedModes";
import { create_write_turns, SHARED_SLICE_CHARS } from "./writeTurns";

// An emulator that reports a write done only when the test says so.
class FakeEmulator implements OutputSink {
  writes: string[] = [];
  done: Array<() => void> = [];
  scrolls = 0;
  fail = false;
  write(data: string, callback: () => void) {
    if (this.fail) throw new Error("renderer lost");
    this.writes.push(data);
    this.done.push(callback);
  }
  scrollToBottom() {
    this.scrolls += 1;
  }
  finish() {
    const callback = this.done.shift();
    if (!callback) throw new Error("no write under way");
    callback();
  }
}

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

function setup(sliceChars = OUTPUT_SLICE_CHARS) {
  const emulator = new FakeEmulator();
  let sink: FakeEmulator | null = emulator;
  const onError = vi.fn();
  const taken: Array<[number, number]> = [];
  const writer = create_pane_output_writer(() => sink, onError, sliceChars, (processId, chars) => taken.push([processId, chars]));
  return { emulator, writer, onError, taken, drop: () => (sink = null) };
}

describe("pane output writer", () => {
  it("writes 200,000 characters in four slices, each after the previous one was reported written", async () => {
    const { emulator, writer } = setup();
    const text = Array.from({ length: 200_000 }, (_, i) => String.fromCharCode(97 + (i % 26))).join("");
    writer.queue(text);
    expect(emulator.writes).toHaveLength(0); // the first slice goes in on a microtask
    await flush();
    for (let i = 1; i <= 3; i++) {
      expect(emulator.writes).toHaveLength(i);
      await flush();
      expect(emulator.writes).toHaveLength(i); // nothing more until the emulator is done
      emulator.finish();
    }
    expect(emulator.writes.map((w) => w.length)).toEqual([65_536, 65_536, 65_536, 3_392]);
    emulator.finish();
    expect(emulator.writes.join("")).toBe(text);
    expect(emulator.scrolls).toBe(4);
    expect(writer.pendingLength()).toBe(0);
  });

  it("takes output that arrives during a write into the next slices, in order", async () => {
    const { emulator, writer } = setup();
    writer.queue("one ");
    await flush();
    writer.queue("two ");
    writer.queue("");
    writer.queue("three");
    expect(emulator.writes).toEqual(["one "]);
    emulator.finish();
    expect(emulator.writes).toEqual(["one ", "two three"]);
    emulator.finish();
    // Idle again: new output starts a new drain.
    writer.queue("four");
    await flush();
    expect(emulator.writes.at(-1)).toBe("four");
  });

  it("writes a large chunk as slices of its own, never joined with its neighbours", async () => {
    const { emulator, writer } = setup(OWN_SLICE_CHARS * 2);
    const large = "a".repeat(OWN_SLICE_CHARS * 3);
    writer.queue("start|");
    await flush();
    for (const chunk of ["x", large, "y", "z"]) writer.queue(chunk);
    while (emulator.done.length > 0) emulator.finish();
    expect(emulator.writes).toEqual(["start|", "x", large.slice(0, OWN_SLICE_CHARS * 2), large.slice(OWN_SLICE_CHARS * 2), "yz"]);
  });

  it("cuts slices across many small chunks without losing or reordering any", async () => {
    const { emulator, writer } = setup();
    const chunks = Array.from({ length: 5000 }, (_, i) => `${i},`);
    writer.queue("start|");
    await flush();
    for (const chunk of chunks) writer.queue(chunk);
    while (emulator.done.length > 0) emulator.finish();
    expect(emulator.writes.slice(1).every((w) => w.length <= OUTPUT_SLICE_CHARS)).toBe(true);
    expect(emulator.writes.join("")).toBe(`start|${chunks.join("")}`);
  });

  it("drops pending output once the emulator is gone, and after a reset", async () => {
    const gone = setup();
    gone.writer.queue("x".repeat(OUTPUT_SLICE_CHARS + 10));
    await flush();
    gone.drop();
    gone.emulator.finish();
    expect(gone.writer.pendingLength()).toBe(0);
    expect(gone.emulator.writes).toHaveLength(1);

    const reset = setup();
    reset.writer.queue("x".repeat(OUTPUT_SLICE_CHARS + 10));
    await flush();
    reset.writer.reset();
    reset.emulator.finish(); // the old write's callback neither scrolls nor drains
    expect(reset.emulator.writes).toHaveLength(1);
    expect(reset.emulator.scrolls).toBe(0);
    reset.writer.queue("after");
    await flush();
    expect(reset.emulator.writes.at(-1)).toBe("after");
  });

  it("a write that throws reports its text; later output is written again", async () => {
    const { emulator, writer, onError } = setup();
    emulator.fail = true;
    writer.queue("a");
    await flush();
    expect(onError).toHaveBeenCalledWith("renderer lost");
    emulator.fail = false;
    writer.queue("b");
    await flush();
    expect(emulator.writes).toEqual(["b"]);
  });

  it("reports a process's output taken in output units once the emulator has parsed it, and never the view's own lines", async () => {
    const { emulator, writer, taken } = setup(10);
    writer.queue("welcome!\r\n");
    writer.queue("012345678\nabcdef", 3);
    writer.queue("old", 2);
    await flush();
    expect(emulator.writes).toEqual(["welcome!\r\n"]);
    emulator.finish();
    expect(taken).toEqual([]); // the view's own line
    expect(emulator.writes.at(-1)).toBe("012345678\n");
    emulator.finish();
    expect(taken).toEqual([[3, 10 + LINE_FEED_UNITS]]);
    expect(emulator.writes.at(-1)).toBe("abcdefold");
    emulator.finish();
    expect(taken).toEqual([[3, 10 + LINE_FEED_UNITS], [3, 6], [2, 3]]);
  });

  // A write that throws acknowledges what it was given and everything pending, with no reset.
  it("reports pending and half-written output taken when it is dropped", async () => {
    const cases: Array<[string, (t: ReturnType<typeof setup>) => void]> = [
      ["reset", (t) => t.writer.reset()],
      ["emulator gone", (t) => {
        t.drop();
        t.emulator.finish();
      }],
      ["write throws", (t) => {
        t.emulator.fail = true;
        t.emulator.finish();
      }],
    ];
    for (const [name, drop] of cases) {
      const t = setup(4);
      t.writer.queue("abc\ndefghi", 5);
      await flush();
      drop(t);
      const total = t.taken.reduce((sum, [processId, chars]) => (expect(processId).toBe(5), sum + chars), 0);
      expect(total, name).toBe(10 + LINE_FEED_UNITS);
    }
  });

  it("shares the page's turns with other panes: the pane typed into writes first, the others in small slices, none lost", async () => {
    // Frames come at once, and no pause between the others' turns holds the flood longer than
    // this test's frames (the pause has its own test).
    const turns = create_write_turns(undefined, (callback) => setTimeout(callback, 0), () => false);
    const flood = new FakeEmulator();
    const typed = new FakeEmulator();
    const floodWriter = create_pane_output_writer(() => flood, () => {}, OUTPUT_SLICE_CHARS, () => {}, { paneId: "flood", turns });
    const typedWriter = create_pane_output_writer(() => typed, () => {}, OUTPUT_SLICE_CHARS, () => {}, { paneId: "typed", turns });
    floodWriter.queue("y".repeat(100_000), 1);
    await flush();
    turns.typed("typed");
    typedWriter.queue("k", 2);
    await flush();
    expect(typed.writes).toEqual([]); // the flood's slice is being parsed
    flood.finish();
    expect(typed.writes).toEqual(["k"]);
    expect(flood.writes).toHaveLength(1);
    typed.finish();
    for (let frames = 0; flood.writes.join("").length < 100_000 && frames < 100; frames++) {
      while (flood.done.length > 0) flood.finish();
      await flush();
    }
    expect(flood.writes.slice(1).every((slice) => slice.length <= SHARED_SLICE_CHARS)).toBe(true);
    expect(flood.writes.join("")).toBe("y".repeat(100_000));
  });

  it("tells live output from the pane's own text while parsing, also live output nobody waits for", async () => {
    const { emulator, writer, taken } = setup();
    const seen: boolean[] = [];
    emulator.write = (data, callback) => {
      seen.push(writer.parsingLive());
      emulator.writes.push(data);
      emulator.done.push(callback);
    };
    writer.queue("kept output");
    writer.queue("paced", 3);
    writer.queue("unpaced", LIVE);
    await flush();
    emulator.finish();
    emulator.finish();
    expect(emulator.writes).toEqual(["kept output", "pacedunpaced"]);
    expect(seen).toEqual([false, true]);
    expect(writer.parsingLive()).toBe(false);
    expect(taken).toEqual([[3, 5]]);
  });

  it("lets go of paced output at once on release, and writes it all the same", async () => {
    const { emulator, writer, taken } = setup(4);
    writer.queue("abcdefgh", 7);
    await flush();
    expect(emulator.writes).toEqual(["abcd"]);
    writer.release();
    expect(taken).toEqual([[7, 4], [7, 4]]); // what is pending, then the slice being parsed
    emulator.finish();
    emulator.finish();
    expect(emulator.writes).toEqual(["abcd", "efgh"]);
    expect(taken).toHaveLength(2);
  });

  it("holds at most its limit of pending output, dropping the oldest and reporting it taken", async () => {
    const { emulator, writer, taken } = setup();
    writer.queue("first", 1);
    await flush(); // "first" is being parsed
    writer.queue("x".repeat(PENDING_LIMIT_CHARS), 1);
    writer.queue("y".repeat(10), LIVE);
    expect(writer.pendingLength()).toBe(PENDING_LIMIT_CHARS);
    expect(taken).toEqual([[1, 10]]);
    emulator.finish();
    while (emulator.done.length > 0) {
      emulator.finish();
      await flush();
    }
    const written = emulator.writes.join("");
    expect(written).toBe(`first${skipped_output_text(empty_mode_scan(), 10)}${"x".repeat(PENDING_LIMIT_CHARS - 10)}${"y".repeat(10)}`);
  });

  it("writes what a drop skipped as the modes it set, after the line, and drops both halves of a sequence the cut falls in", async () => {
    const { emulator, writer, taken } = setup();
    writer.queue("before\x1b[?10", 1); // the emulator is given the start of a sequence
    await flush();
    const flood = "a".repeat(PENDING_LIMIT_CHARS - 3);
    // 13 over the limit: the cut falls inside the third sequence, whose rest goes too.
    writer.queue(`49h\x1b[?2004h\x1b[?1h${flood}`, 1);
    expect(writer.pendingLength()).toBe(flood.length);
    expect(taken).toEqual([[1, 16]]);
    while (emulator.done.length > 0) {
      emulator.finish();
      await flush();
    }
    expect(emulator.writes.slice(0, 2)).toEqual([
      "before\x1b[?10",
      "\x18\r\n[skipped 16 characters of output]\r\n\x1b[?1049h\x1b[?2004h\x1b[?1h",
    ]);
    expect(emulator.writes.slice(2).join("")).toBe(flood);
  });

  it("holds the rest of a cut sequence back until it comes, and drops it then", async () => {
    const { emulator, writer } = setup();
    // An image longer than the limit: the cut falls in it, and so does all that is pending.
    writer.queue(`\x1bPq${"#".repeat(PENDING_LIMIT_CHARS)}`, LIVE);
    expect(writer.pendingLength()).toBe(0);
    await flush();
    expect(emulator.writes).toEqual([]); // nothing until the image's end
    writer.queue("\x1b\\next", LIVE);
    await flush();
    expect(emulator.writes).toEqual(["\x18\r\n[skipped 1,048,581 characters of output]\r\n"]);
    emulator.finish();
    expect(emulator.writes[1]).toBe("next");
  });

  it("parses in small slices with a pause after each while no view of a drawn page shows the pane", async () => {
    vi.useFakeTimers();
    try {
      const { emulator, writer, show } = unshown_writer();
      writer.queue("z".repeat(3 * BACKGROUND_SLICE_CHARS), LIVE);
      await Promise.resolve();
      expect(emulator.writes.map((w) => w.length)).toEqual([BACKGROUND_SLICE_CHARS]);
      emulator.finish();
      await vi.advanceTimersByTimeAsync(BACKGROUND_PAUSE_MS - 1);
      expect(emulator.writes).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(emulator.writes).toHaveLength(2);
      show(); // a view comes: the rest at once, in full slices
      emulator.finish();
      await vi.advanceTimersByTimeAsync(BACKGROUND_PAUSE_MS);
      expect(emulator.writes.map((w) => w.length)).toEqual([BACKGROUND_SLICE_CHARS, BACKGROUND_SLICE_CHARS, BACKGROUND_SLICE_CHARS]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("skips a burst whole while no view shows the pane: nothing parsed while it drops, then one line and the newest output", async () => {
    vi.useFakeTimers();
    try {
      const { emulator, writer, chunk } = await unshown_writer_behind();
      // 31 more chunks, one every 10 ms: each drops as much.
      for (let i = 0; i < 31; i++) {
        writer.queue(chunk, LIVE);
        await vi.advanceTimersByTimeAsync(10);
      }
      expect(emulator.writes).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(SKIP_QUIET_MS);
      const dropped = 48 * chunk.length - BACKGROUND_SLICE_CHARS - PENDING_LIMIT_CHARS;
      expect(emulator.writes).toEqual([chunk.slice(0, BACKGROUND_SLICE_CHARS), skipped_output_text(scan_modes("\x1b[?2004h"), dropped)]);
      emulator.finish();
      await vi.advanceTimersByTimeAsync(BACKGROUND_PAUSE_MS);
      expect(emulator.writes[2]).toBe(chunk.slice(0, BACKGROUND_SLICE_CHARS));
    } finally {
      vi.useRealTimers();
    }
  });

  it("on a view's coming skips to the newest slice of what is pending, and writes what it skipped at once", async () => {
    vi.useFakeTimers();
    try {
      const { emulator, writer, chunk, show } = await unshown_writer_behind();
      await vi.advanceTimersByTimeAsync(BACKGROUND_PAUSE_MS);
      expect(emulator.writes).toHaveLength(1); // the drops go on
      show();
      writer.queue(chunk, LIVE);
      await vi.advanceTimersByTimeAsync(BACKGROUND_PAUSE_MS);
      const dropped = 2 * chunk.length - BACKGROUND_SLICE_CHARS + PENDING_LIMIT_CHARS - COME_BACK_CHARS;
      expect(emulator.writes[1]).toBe(skipped_output_text(scan_modes("\x1b[?2004h"), dropped));
      emulator.finish();
      expect(emulator.writes.slice(2)).toEqual([chunk]);
      expect(writer.pendingLength()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });
});

// A writer of a pane no view shows that has parsed one slice of 16 chunks of 64 Ki and been given
// one more chunk, which made it drop. Each chunk sets bracketed paste.
async function unshown_writer_behind() {
  const { emulator, writer, show } = unshown_writer();
  const chunk = `\x1b[?2004h${"b".repeat(65_536 - 8)}`;
  for (let i = 0; i < 16; i++) writer.queue(chunk, LIVE); // the limit: nothing dropped yet
  await Promise.resolve();
  expect(emulator.writes.map((w) => w.length)).toEqual([BACKGROUND_SLICE_CHARS]);
  emulator.finish();
  writer.queue(chunk, LIVE);
  return { emulator, writer, chunk, show };
}

// A writer of a pane that no view shows until `show` is called.
function unshown_writer() {
  let shown = false;
  const emulator = new FakeEmulator();
  const writer = create_pane_output_writer(() => emulator, () => {}, OUTPUT_SLICE_CHARS, () => {}, {
    paneId: "p",
    turns: create_write_turns(),
    shown: () => shown,
  });
  return { emulator, writer, show: () => (shown = true) };
}

describe("pending output's chunks", () => {
  // A flood's chunks, many more than any compaction lets by.
  const CHUNKS = 3000;
  const CHUNK = "c".repeat(100);
  const ways: Array<[string, (queue: ChunkQueue) => void]> = [
    ["dropped", (queue) => {
      for (let i = 0; i < CHUNKS - 10; i++) queue.drop(CHUNK.length, new Map());
      queue.drop(50, new Map());
    }],
    ["taken", (queue) => {
      for (let i = 0; i < CHUNKS - 10; i++) queue.take(CHUNK.length, new Map());
      queue.take(50, new Map());
    }],
    ["dropped and taken by turns", (queue) => {
      for (let i = 0; i < (CHUNKS - 10) / 2; i++) {
        queue.drop(CHUNK.length, new Map());
        queue.take(CHUNK.length, new Map());
      }
      queue.drop(50, new Map());
    }],
  ];
  it.each(ways)("holds none it has %s, only the ten still pending", (_, consume) => {
    const queue = new ChunkQueue();
    for (let i = 0; i < CHUNKS; i++) queue.push(CHUNK, 1);
    consume(queue);
    expect(queue.size()).toBe(10 * CHUNK.length - 50);
    expect(queue.heldChunks()).toBe(10);
    expect(queue.peek(Infinity)).toBe(CHUNK.slice(50) + CHUNK.repeat(9));
  });
});
