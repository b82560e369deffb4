import { describe, expect, it } from "vitest";

import { env_of_rows, parse_env_lines, rows_from_name_text } from "./envLines";

describe("parse_env_lines", () => {
  it.each<[string, string, Record<string, string>]>([
    ["name and value, trimmed", "  OPENAI_API_KEY = sk-1  ", { OPENAI_API_KEY: "sk-1" }],
    ["LF and CR LF", "A=1\r\nB=2\nC=3", { A: "1", B: "2", C: "3" }],
    ["blank and comment lines", "\n# A=1\n   \nB=2", { B: "2" }],
    ["no '=' or '=' first", "JUSTNAME\n=value\n  =x", {}],
    ["the value keeps later '='", "URL=a=b=c", { URL: "a=b=c" }],
    ["an empty value", "CODEX_HOME=", { CODEX_HOME: "" }],
    ["a later line wins", "A=1\nA=2", { A: "2" }],
  ])("%s", (_, text, env) => {
    expect(parse_env_lines(text)).toEqual(env);
  });

  it("takes a half-typed variable only once it has a name and '='", () => {
    const typed = "OPENAI_API_KEY=sk";
    const seen = Array.from(typed, (_, i) => parse_env_lines(typed.slice(0, i + 1)));
    expect(seen[0]).toEqual({});
    expect(seen[13]).toEqual({});
    expect(seen[14]).toEqual({ OPENAI_API_KEY: "" });
    expect(seen.at(-1)).toEqual({ OPENAI_API_KEY: "sk" });
  });

  it("reads the editor's rows by the same rules", () => {
    expect(
      env_of_rows([
        { name: " A ", value: " 1 " },
        { name: "", value: "orphan" },
        { name: "#B", value: "2" },
        { name: "A", value: "3" },
      ]),
    ).toEqual({ A: "3" });
  });
});

describe("rows_from_name_text", () => {
  const row = { name: "", value: "kept" };
  it.each<[string, string, ReturnType<typeof rows_from_name_text>]>([
    ["a plain name", "OPENAI_API_KEY", null],
    ["a name and its value", "OPENAI_API_KEY=sk-abc", [{ name: "OPENAI_API_KEY", value: "sk-abc" }]],
    ["a name and '=' typed", "OPENAI_API_KEY=", [{ name: "OPENAI_API_KEY", value: "kept" }]],
    ["a value with '='", " URL = a=b ", [{ name: "URL", value: "a=b" }]],
    [
      "several pasted lines",
      "A=1\r\n# note\n\nB=two words\nC",
      [
        { name: "A", value: "1" },
        { name: "B", value: "two words" },
        { name: "C", value: "" },
      ],
    ],
  ])("%s", (_, text, rows) => {
    expect(rows_from_name_text(row, text)).toEqual(rows);
  });
});
