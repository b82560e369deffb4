import { describe, expect, it } from "vitest";
import { sniff_session_id, strip_ansi } from "./sessionId";

const A = "0f8fad5b-d9cb-469f-a165-70867728950e";
const B = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";

describe("sniff_session_id", () => {
  it.each([
    ["labelled with Session ID and a colon", `Welcome\nSession ID: ${A}\n`, A],
    ["labelled without id", `conversation #${B}`, B],
    ["labelled, no separators", `thread${A}`, A],
    ["labelled across case", `CHAT id :  ${A}`, A],
    ["colour codes between label and id", `\u001b[1msession:\u001b[0m \u001b[38;5;208m${A}\u001b[0m`, A],
    ["escape of the short form inside the label", `sess\u001bMion: ${A}`, A],
    ["label wins over an earlier line match", `codex ${B}\nsession: ${A}`, A],
    ["first labelled match wins", `session: ${A} thread: ${B}`, A],
    ["a line that only says codex", `codex v0.4 ready\nresuming ${B} now\ncodex ${A}`, A],
    ["first line with a word and an id, CR LF lines", `build ${B}\r\nclaude started ${A}\r\n`, A],
    ["unrelated id after build id", `build id: ${A}\n`, null],
    ["word on one line, id on another", `session started\n${A}\n`, null],
    ["no id at all", "session: none yet", null],
    ["too short to be an id", "session: 0f8fad5b-d9cb-469f-a165-70867728950", null],
  ])("%s", (_name, text, expected) => {
    expect(sniff_session_id("codex", text)).toBe(expected);
  });

  it("answers only for codex and claude", () => {
    const text = `Session ID: ${A}`;
    expect(sniff_session_id("claude", text)).toBe(A);
    for (const kind of ["gemini", "opencode", "aider", "custom", ""]) expect(sniff_session_id(kind, text)).toBeNull();
  });
});

describe("strip_ansi", () => {
  it("removes both shapes of escape sequence and nothing else", () => {
    expect(strip_ansi("a\u001b[0;31mb\u001b[?25lc\u001b[2 qd\u001b=e\u001b\\f")).toBe("abcd\u001b=ef");
    expect(strip_ansi("plain [text]")).toBe("plain [text]");
  });
});
