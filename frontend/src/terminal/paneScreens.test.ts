import { describe, expect, it } from "vitest";

import { pane_screen, register_emulator, screen_rows, type ScreenSource } from "./paneScreens";

// A buffer of numbered lines, scrolled so that the screen starts at viewportY.
function emulator(lines: string[], viewportY: number, rows: number): ScreenSource {
  const buffer = {
    viewportY,
    getLine: (y: number) => (y < lines.length ? { translateToString: (trim: boolean) => (trim ? lines[y].trimEnd() : lines[y]) } : undefined),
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
});
