import { describe, expect, it } from "vitest";

import {
  enabled_skills_preamble,
  graphifier_preamble,
  parse_dropped_skill,
  skill_use_prompt,
  with_codex_preamble,
} from "./skillPrompts";

const GRAPHIFIER =
  "Before reading or sharing broad project context, use the graphifier to create or refresh a compact code graph. " +
  "Prefer graphifier summaries, symbols, and relationships over pasting large file contents so the Codex session saves tokens. " +
  "Only expand into full files when the graph does not contain enough detail for the current task.";
const APPLY = "Apply the skill instructions before continuing with the current terminal task.";

describe("parse_dropped_skill", () => {
  const full = { name: "review", description: "Review a diff", path: "/p/.codex/skills/review/SKILL.md", relativePath: ".codex/skills/review/SKILL.md", scope: "system" };
  const rows: Array<[string, string, unknown]> = [
    ["a full record is taken over", JSON.stringify(full), full],
    ["absent or null fields get their defaults", JSON.stringify({ name: "a", relativePath: "r", description: null }),
      { name: "a", description: "", path: "", relativePath: "r", scope: "workspace" }],
    ["values keep their type", JSON.stringify({ name: 7, relativePath: ["x"], scope: false }),
      { name: 7, description: "", path: "", relativePath: ["x"], scope: false }],
    ["control characters are kept as data here", JSON.stringify({ name: "a\u001b[2J", relativePath: "r\n" }),
      { name: "a\u001b[2J", description: "", path: "", relativePath: "r\n", scope: "workspace" }],
    ["not JSON", "{name:", null],
    ["JSON null", "null", null],
    ["a number", "42", null],
    ["a string", JSON.stringify("review"), null],
    ["an empty name", JSON.stringify({ name: "", relativePath: "r" }), null],
    ["a null name", JSON.stringify({ name: null, relativePath: "r" }), null],
    ["no relativePath", JSON.stringify({ name: "a" }), null],
    ["an empty relativePath", JSON.stringify({ name: "a", relativePath: "" }), null],
    ["an empty text", "", null],
  ];
  it.each(rows)("%s", (_name, data, expected) => {
    expect(parse_dropped_skill(data)).toEqual(expected);
  });
});

describe("skill_use_prompt", () => {
  const rows: Array<[string, Record<string, unknown>, string]> = [
    ["all four parts joined by blanks", { name: "review", relativePath: ".codex/skills/review/SKILL.md", description: "Review a diff" },
      `Use the review skill for this task. Skill file: .codex/skills/review/SKILL.md Description: Review a diff ${APPLY}`],
    ["an empty description leaves two blanks before Apply", { name: "a", relativePath: "r", description: "" },
      `Use the a skill for this task. Skill file: r Description:  ${APPLY}`],
    ["line breaks and tabs become one blank", { name: "a\r\nb", relativePath: "x\ty", description: "one\n\ntwo\u0085three" },
      `Use the a b skill for this task. Skill file: x y Description: one two three ${APPLY}`],
    ["escape sequences lose their control codes", { name: "a\u001b[2J\u001b]0;t\u0007b", relativePath: "r\u009b31m", description: "\u0000\u0003\u007f\u0004" },
      `Use the a[2J]0;tb skill for this task. Skill file: r31m Description:  ${APPLY}`],
    ["a bracketed-paste end cannot be smuggled in", { name: "x\u001b[201~rm -rf ~\r", relativePath: "r", description: "d" },
      `Use the x[201~rm -rf ~  skill for this task. Skill file: r Description: d ${APPLY}`],
    ["values of other types are written as text", { name: 7, relativePath: true, description: null },
      `Use the 7 skill for this task. Skill file: true Description: null ${APPLY}`],
    ["text outside the control ranges stays", { name: "ünï — ✓ 😀", relativePath: "r", description: "d" },
      `Use the ünï — ✓ 😀 skill for this task. Skill file: r Description: d ${APPLY}`],
  ];
  it.each(rows)("%s", (_name, skill, prompt) => {
    expect(skill_use_prompt(skill as never)).toBe(prompt);
  });

  it("a parsed drop without a description gives an empty one", () => {
    const skill = parse_dropped_skill(JSON.stringify({ name: "a", relativePath: "r" }))!;
    expect(skill_use_prompt(skill)).toBe(`Use the a skill for this task. Skill file: r Description:  ${APPLY}`);
  });
});

describe("preambles", () => {
  const skill = (name: string, enabled: unknown) => ({ name, relativePath: `.codex/skills/${name}/SKILL.md`, description: `${name} things`, enabled });
  const TAIL =
    "Automatically use an enabled skill when it clearly matches the user's request. If the user explicitly names one, read that SKILL.md before continuing.";

  it("the graphifier preamble is its three sentences", () => {
    expect(graphifier_preamble).toBe(GRAPHIFIER);
  });

  it("lists the enabled skills in order, one line each", () => {
    expect(enabled_skills_preamble([skill("a", true), skill("b", false), skill("c", 1), skill("d", undefined)])).toBe(
      ["Enabled skills for this workspace:", "- a (.codex/skills/a/SKILL.md): a things", "- c (.codex/skills/c/SKILL.md): c things", TAIL].join("\n"),
    );
    expect(enabled_skills_preamble([skill("a", false)])).toBe("");
    expect(enabled_skills_preamble([])).toBe("");
  });

  it("keeps a skill's fields to one line", () => {
    const text = enabled_skills_preamble([{ name: "a\nb", relativePath: "r\u001b", description: "x\r\ny", enabled: true }]);
    expect(text.split("\n")[1]).toBe("- a b (r): x y");
  });

  const rows: Array<[string, string, Parameters<typeof with_codex_preamble>[1], string]> = [
    ["no skills: graphifier, a blank line, the prompt", "PROMPT", undefined, `${GRAPHIFIER}\n\nPROMPT`],
    ["no enabled skill", "PROMPT", [skill("a", false)], `${GRAPHIFIER}\n\nPROMPT`],
    ["an enabled skill goes between", "PROMPT", [skill("a", true)],
      `${GRAPHIFIER}\n\nEnabled skills for this workspace:\n- a (.codex/skills/a/SKILL.md): a things\n${TAIL}\n\nPROMPT`],
    ["an empty prompt", "", undefined, GRAPHIFIER],
  ];
  it.each(rows)("with_codex_preamble, %s", (_name, prompt, skills, text) => {
    expect(with_codex_preamble(prompt, skills)).toBe(text);
  });
});
