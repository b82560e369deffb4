import { describe, expect, it } from "vitest";

import { buffer_lines, pane_lines, pane_screen, register_emulator, register_pane_emulator, screen_rows, type ScreenSource } from "./paneScreens";

// A buffer of numbered lines, scrolled so that the screen starts at viewportY.
// A row that starts with "+" continues the row before it (the emulator wrapped it there).
function emulator(lines: string[], viewportY: number, rows: number): ScreenSource {
  const row = (y: number) => lines[y].replace(/^\+/, "");
  const buffer = {
    viewportY,
    length: lines.length,
    getLine: (y: number) =>
      y < lines.length
        ? { isWrapped: lines[y].startsWith("+"), translateToString: (trim: boolean) => (trim ? row(y).trimEnd() : row(y)) }
        : undefined,
  };
  return { rows, buffer: { active: buffer } } as unknown as ScreenSource;
}

describe("pane screens", () => {
  it("reads the rows in view, trimmed, and blank rows past the written lines", () => {
    const lines = ["one", "two  ", "three", "four"];
    expect(screen_rows(emulator(lines, 1, 2))).toEqual(["two", "three"]);
    expect(screen_rows(emulator(lines, 3, 3))).toEqual(["four", "", ""]);
  });

  it("a view that goes does not take away the screen of a later view of the same pane", () => {
    const first = register_emulator("p1", emulator(["old"], 0, 1));
    const second = register_emulator("p1", emulator(["new"], 0, 1));
    first();
    expect(pane_screen("p1")).toEqual(["new"]);
    second();
    expect(pane_screen("p1")).toBeNull();
  });

  it("reads every line whole, the rows it wraps over joined, whether a view shows the pane or not", () => {
    const term = emulator(["$ print", "LLLL", "+LLRR", "+RR  ", "$  "], 2, 2);
    expect(buffer_lines(term)).toEqual(["$ print", "LLLLLLRRRR", "$"]);
    const gone = register_pane_emulator("p2", term);
    expect(pane_lines("p2")).toEqual(["$ print", "LLLLLLRRRR", "$"]);
    expect(pane_screen("p2")).toBeNull();
    gone();
    expect(pane_lines("p2")).toBeNull();
  });
});
