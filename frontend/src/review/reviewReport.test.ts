import { describe, expect, it } from "vitest";

import type { GitStatus } from "../lib/records";
import { build_review_report, diff_or_summary } from "./reviewReport";

const git = (fields: Partial<GitStatus>): GitStatus => ({
  branch: "main",
  changedFiles: [],
  statusText: "",
  diffStat: "",
  diff: "",
  diffError: "",
  ...fields,
});

describe("build_review_report", () => {
  const cases: Array<[string, GitStatus | null, string[]]> = [
    [
      "no status loaded yet",
      null,
      ["# Review report: Atlas", "", "Branch: unknown", "", "## Changed files", "No changes detected.", "", "## Diff", "```diff", "", "```"],
    ],
    [
      "files and a diff",
      git({ changedFiles: ["src/app.ts", "old.txt -> new.txt"], diff: "+a\n", diffStat: "stat" }),
      ["# Review report: Atlas", "", "Branch: main", "", "## Changed files", "- src/app.ts", "- old.txt -> new.txt", "", "## Diff", "```diff", "+a\n", "```"],
    ],
    [
      "a detached head and only a summary",
      git({ branch: "", diffStat: " a | 1 +\n" }),
      ["# Review report: Atlas", "", "Branch: ", "", "## Changed files", "No changes detected.", "", "## Diff", "```diff", " a | 1 +\n", "```"],
    ],
  ];
  it.each(cases)("%s", (_, status, lines) => {
    const text = build_review_report("Atlas", status);
    expect(text).toBe(lines.join("\n"));
    expect(text.endsWith("```")).toBe(true);
  });
});

describe("diff_or_summary", () => {
  it.each([
    [null, "fallback"],
    [git({}), "fallback"],
    [git({ diffStat: "stat" }), "stat"],
    [git({ diffStat: "stat", diff: "diff" }), "diff"],
  ])("%j gives %s", (status, shown) => {
    expect(diff_or_summary(status, "fallback")).toBe(shown);
  });
});
