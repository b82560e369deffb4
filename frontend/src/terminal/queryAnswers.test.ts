// With the real emulator: which output it answers into the program, and the widths it lays out.
import type { Terminal } from "@xterm/xterm";
import { describe, expect, it } from "vitest";

import { create_emulator } from "./emulator";
import { create_pane_output_writer } from "./paneOutput";
import { hold_query_answers } from "./queryAnswers";

// An emulator fed through a pane's writer, with what it typed into the program.
function pane_emulator() {
  const term = create_emulator(11);
  const writer = create_pane_output_writer(() => term, (text) => { throw new Error(text); });
  hold_query_answers(term.parser, () => writer.parsingLive());
  const typed: string[] = [];
  term.onData((data) => typed.push(data));
  return { term, writer, typed };
}

const parsed = (term: Terminal) => new Promise<void>((resolve) => term.write("", resolve));
const settle = async (term: Terminal) => {
  for (let i = 0; i < 5; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0));
    await parsed(term);
  }
};

const QUERIES: Array<[string, string, RegExp]> = [
  ["primary device attributes", "\x1b[c", /^\x1b\[\?1;2c$/],
  ["secondary device attributes", "\x1b[>c", /^\x1b\[>0;276;0c$/],
  ["cursor position", "\x1b[6n", /^\x1b\[\d+;\d+R$/],
  ["device status", "\x1b[5n", /^\x1b\[0n$/],
  ["private cursor position", "\x1b[?6n", /^\x1b\[\?\d+;\d+R$/],
  ["ANSI mode", "\x1b[4$p", /^\x1b\[4;\d\$y$/],
  ["private mode", "\x1b[?25$p", /^\x1b\[\?25;\d\$y$/],
  ["status string", "\x1bP$qr\x1b\\", /^\x1bP1\$r/],
];

describe("query answers", () => {
  it("answers each query of live output once, and none of the same text written as kept output", async () => {
    for (const [name, query, answer] of QUERIES) {
      const { term, writer, typed } = pane_emulator();
      writer.queue(`replayed ${query} text\r\n`);
      writer.queue(`live ${query}`, 1);
      writer.queue(`replayed again ${query}\r\n`);
      await settle(term);
      expect(typed, name).toHaveLength(1);
      expect(typed[0], name).toMatch(answer);
      term.dispose();
    }
  });

  it("a live slice right after kept output is answered, the kept output is not", async () => {
    const { term, writer, typed } = pane_emulator();
    writer.queue("\x1b[c\x1b[c\x1b[6n");
    writer.queue("\x1b[c", 7);
    await settle(term);
    expect(typed).toEqual(["\x1b[?1;2c"]);
    term.dispose();
  });

  it("lays emoji out two cells wide", async () => {
    const term = create_emulator(11);
    for (const [text, column] of [["🚀", 2], ["✅", 2], ["a🔌b", 4], ["é", 1]] as const) {
      term.write(`\r\x1b[2K${text}`);
      await parsed(term);
      expect(term.buffer.active.cursorX, text).toBe(column);
    }
    term.dispose();
  });
});
