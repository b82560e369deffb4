import { describe, expect, it } from "vitest";

import { graphifier_preamble } from "../lib/skillPrompts";
import { drop_kind, path_drop_text, skill_drop_text } from "./paneDrops";

const APPLY = "Apply the skill instructions before continuing with the current terminal task.";
const SKILL = JSON.stringify({ name: "review", relativePath: ".codex/skills/review/SKILL.md", description: "Review a diff" });
const PROMPT = `Use the review skill for this task. Skill file: .codex/skills/review/SKILL.md Description: Review a diff ${APPLY}`;

describe("drop_kind", () => {
  const rows: Array<[string[] | null, ReturnType<typeof drop_kind>]> = [
    [["application/x-quillmoor-skill"], "skill"],
    [["text/plain", "application/x-quillmoor-skill"], "skill"],
    [["application/x-quillmoor-file-path"], "path"],
    [["text/plain"], "path"],
    [["Files"], null],
    [["text/uri-list", "text/html"], null],
    [[], null],
    [null, null],
  ];
  it.each(rows)("%j → %s", (types, kind) => {
    expect(drop_kind(types)).toBe(kind);
  });
});

describe("skill_drop_text", () => {
  const rows: Array<[string, string, string | undefined, ReturnType<typeof skill_drop_text>]> = [
    ["a codex pane gets the preamble, a blank line, the prompt and a carriage return", SKILL, "codex",
      { prompt: PROMPT, text: `${graphifier_preamble}\n\n${PROMPT}\r` }],
    ["another agent gets the prompt alone", SKILL, "claude", { prompt: PROMPT, text: `${PROMPT}\r` }],
    ["a plain pane gets the prompt alone", SKILL, undefined, { prompt: PROMPT, text: `${PROMPT}\r` }],
    ["bad data gives nothing", "not json", "codex", null],
    ["an empty name gives nothing", JSON.stringify({ name: "", relativePath: "r" }), undefined, null],
    ["control codes in the fields never reach the typed text", JSON.stringify({ name: "x\r\u001b[A", relativePath: "r\n", description: "\u0003" }), undefined,
      { prompt: `Use the x [A skill for this task. Skill file: r  Description:  ${APPLY}`,
        text: `Use the x [A skill for this task. Skill file: r  Description:  ${APPLY}\r` }],
  ];
  it.each(rows)("%s", (_name, data, cliType, expected) => {
    expect(skill_drop_text(data, cliType)).toEqual(expected);
  });

  it("the only line ends of a codex drop are the format's own", () => {
    const text = skill_drop_text(JSON.stringify({ name: "a\nb\rc", relativePath: "r\r\n", description: "d\u2028" }), "codex")!.text;
    expect(text.match(/[\r\n]/g)).toEqual(["\n", "\n", "\r"]);
  });
});

describe("path_drop_text", () => {
  const rows: Array<[string, string, string, string]> = [
    ["the path type wins", "/work/a b.txt", "ignored", "/work/a b.txt"],
    ["plain text when the path type is empty", "", "C:\\work\\x.ts", "C:\\work\\x.ts"],
    ["nothing gives nothing", "", "", ""],
    ["a line end in a name does not run it", "/tmp/x\nrm -rf ~\n", "", "/tmp/x rm -rf ~ "],
    ["escape and other controls are dropped", "/tmp/\u001b[31mred\u0007\u009b\u0000", "", "/tmp/[31mred"],
    ["controls only gives nothing", "", "\u001b\u0003", ""],
    ["non-control text is typed as is", "/tmp/ünï ✓", "", "/tmp/ünï ✓"],
  ];
  it.each(rows)("%s", (_name, pathData, plain, text) => {
    expect(path_drop_text(pathData, plain)).toBe(text);
  });
});
