// Against the real emulator: output whose middle is skipped leaves the emulator with the modes
// the whole output would have left, when the skipped part is replaced by what its scan restores.
import type { Terminal } from "@xterm/xterm";
import { describe, expect, it } from "vitest";

import { create_emulator } from "./emulator";
import { screen_rows } from "./paneScreens";
import { empty_mode_scan, inside_sequence, restore_modes, scan_modes, sequence_rest_length, skipped_output_text } from "./skippedModes";

const written = (term: Terminal, text: string) => new Promise<void>((resolve) => term.write(text, resolve));

// Draws over a cleared screen: what margins, origin mode, line feeds, insert mode and the charset
// in use change shows in its rows.
const PROBE = `\x1b[2J\x1b[H${Array.from({ length: 8 }, (_, i) => `row${i} qx`).join("\n")}\x1b[3;1Hins`;

// What the emulator keeps, read from it (the mouse encoding and the cursor's visibility only from
// its core, which has no public reading of them).
async function state_after(text: string) {
  const term = create_emulator(11);
  term.resize(30, 6);
  let title = "";
  term.onTitleChange((next) => (title = next));
  await written(term, text + PROBE);
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  const core = (term as any)._core;
  const state = {
    buffer: term.buffer.active.type,
    ...term.modes,
    convertEol: term.options.convertEol,
    cursorStyle: term.options.cursorStyle,
    cursorBlink: term.options.cursorBlink,
    cursorHidden: core.coreService.isCursorHidden as boolean,
    mouseEncoding: core.coreMouseService.activeEncoding as string,
    title,
    rows: screen_rows(term),
  };
  term.dispose();
  return state;
}

interface Case {
  name: string;
  before?: string; // parsed before the cut
  skipped: string[]; // the text dropped, as the chunks it came in
  after: string; // what follows it (the start of it may finish a sequence the cut fell in)
  sets: Record<string, unknown>;
}

const CASES: Case[] = [
  {
    name: "the alternate screen entered, with bracketed paste",
    before: "mark\r\n",
    skipped: ["\x1b[?1049h\x1b[?2004h", "\x1b[Hredraw 1\x1b[Hredraw 2"],
    after: "\x1b[Hredraw 3",
    sets: { buffer: "alternate", bracketedPasteMode: true },
  },
  { name: "the alternate screen left", before: "\x1b[?1049hdrawn", skipped: ["\x1b[?1049l"], after: "", sets: { buffer: "normal" } },
  {
    name: "the alternate screen left and entered again, which makes its margins new",
    before: "\x1b[?1049h\x1b[2;3rold",
    skipped: ["\x1b[?1049l$ \x1b[?1049h"],
    after: "",
    sets: { buffer: "alternate" },
  },
  {
    name: "margins of both buffers and origin mode",
    skipped: ["\x1b[2;5r\x1b[?1049h\x1b[3;4r\x1b[?6h"],
    after: "",
    sets: { buffer: "alternate", originMode: true },
  },
  {
    name: "margins of the normal buffer, set in it, after the alternate one is left",
    before: "\x1b[?1047h",
    skipped: ["\x1b[?1047l\x1b[2;4r"],
    after: "",
    sets: { buffer: "normal" },
  },
  { name: "cursor keys and keypad", skipped: ["\x1b[?1h", "\x1b="], after: "", sets: { applicationCursorKeysMode: true, applicationKeypadMode: true } },
  { name: "the mouse's last protocol and encoding", skipped: ["\x1b[?1000h\x1b[?1002h\x1b[?1006h"], after: "", sets: { mouseTrackingMode: "drag", mouseEncoding: "SGR" } },
  { name: "the mouse turned off", before: "\x1b[?1003h\x1b[?1006h", skipped: ["\x1b[?1003l\x1b[?1006l"], after: "", sets: { mouseTrackingMode: "none", mouseEncoding: "DEFAULT" } },
  { name: "focus events, reverse wrap, no wrap", skipped: ["\x1b[?1004;45h\x1b[?7l"], after: "", sets: { sendFocusMode: true, reverseWraparoundMode: true, wraparoundMode: false } },
  { name: "line feeds that return and insert mode", skipped: ["\x1b[20h\x1b[4h"], after: "", sets: { convertEol: true, insertMode: true } },
  { name: "the cursor hidden, as a bar", skipped: ["\x1b[?25l\x1b[6 q"], after: "", sets: { cursorHidden: true, cursorStyle: "bar", cursorBlink: false } },
  { name: "a title", skipped: ["\x1b]0;first\x07text\x1b]2;second\x1b\\"], after: "", sets: { title: "second" } },
  { name: "line drawing in the charset shifted in", skipped: ["\x1b)0\x0e"], after: "", sets: {} },
  { name: "a soft reset", before: "\x1b[?1h\x1b[?2004h\x1b[?25l", skipped: ["\x1b[!p"], after: "", sets: { applicationCursorKeysMode: false, bracketedPasteMode: false, cursorHidden: false } },
  { name: "a full reset, then paste", before: "\x1b[?1049h\x1b[?1h", skipped: ["\x1bc\x1b[?2004h"], after: "", sets: { buffer: "normal", applicationCursorKeysMode: false, bracketedPasteMode: true } },
  { name: "8-bit controls", skipped: ["\x9b?2004h\x9d2;eight\x9c"], after: "", sets: { bracketedPasteMode: true, title: "eight" } },
  { name: "a sequence cut between chunks", skipped: ["text\x1b[?10", "49h\x1b", "[?1h"], after: "", sets: { buffer: "alternate", applicationCursorKeysMode: true } },
  { name: "a sequence cut by the drop point", skipped: ["text\x1b[?20"], after: "04hafter", sets: { bracketedPasteMode: true } },
  { name: "a title cut by the drop point", skipped: ["\x1b]2;build"], after: "ing\x07after", sets: { title: "building" } },
  { name: "an escape alone before the drop point", skipped: ["text\x1b"], after: "[?1hafter", sets: { applicationCursorKeysMode: true } },
];

// What the writer does with a cut: the sequence the cut falls in is dropped to its end.
function skip(skipped: string[], after: string) {
  let scan = empty_mode_scan();
  for (const chunk of skipped) scan = scan_modes(chunk, scan);
  const rest = sequence_rest_length(scan, after);
  scan = scan_modes(after.slice(0, rest), scan);
  return { scan, after: after.slice(rest) };
}

describe("modes kept from skipped output", () => {
  it.each(CASES)("$name", async ({ before = "", skipped, after, sets }) => {
    const whole = await state_after(before + skipped.join("") + after);
    const { scan, after: kept } = skip(skipped, after);
    expect(inside_sequence(scan)).toBe(false);
    expect(await state_after(before + restore_modes(scan) + kept)).toEqual(whole);
    expect(whole).toMatchObject(sets);
    // The case shows something: without what was restored the emulator ends elsewhere.
    expect(await state_after(before + kept)).not.toEqual(whole);
  });

  it("passes over text and strings, which set nothing, also in the middle of a sequence", () => {
    const scan = scan_modes("\x1b_[?1049h\x1b\\plain [?1h text\x1bP$q\x1b[?2004h", empty_mode_scan());
    // The escape inside the control string ends it: the CSI after it counts.
    expect(restore_modes(scan)).toBe("\x1b[?2004h");
    expect(restore_modes(scan_modes("\x1b[?1049hx", scan_modes("\x1b[?1049", empty_mode_scan())))).toBe("\x1b[?1049h");
    expect(restore_modes(scan_modes("\x1b[?10\x1849h"))).toBe(""); // CAN aborts it
  });

  it("ends the emulator's unfinished sequence, then says how much was skipped, then sets the modes", async () => {
    const text = skipped_output_text(scan_modes("\x1b[?2004h"), 2_500_000);
    expect(text).toBe("\x18\r\n[skipped 2,500,000 characters of output]\r\n\x1b[?2004h");
    const term = create_emulator(11);
    term.resize(60, 4);
    await written(term, `before\x1b[?10${text}`);
    expect(screen_rows(term).slice(0, 3)).toEqual(["before", "[skipped 2,500,000 characters of output]", ""]);
    expect(term.modes.bracketedPasteMode).toBe(true);
    expect(term.buffer.active.type).toBe("normal");
    term.dispose();
  });
});
