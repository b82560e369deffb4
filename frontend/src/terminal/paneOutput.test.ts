import { describe, expect, it, vi } from "vitest";

import { create_pane_output_writer, OUTPUT_SLICE_CHARS, type OutputSink } from "./paneOutput";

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

function setup() {
  const emulator = new FakeEmulator();
  let sink: FakeEmulator | null = emulator;
  const onError = vi.fn();
  const writer = create_pane_output_writer(() => sink, onError);
  return { emulator, writer, onError, drop: () => (sink = null) };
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
});
