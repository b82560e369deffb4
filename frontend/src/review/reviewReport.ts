// What the review view shows of a git status and the Markdown report it exports.
import type { GitStatus } from "../lib/records";

export const NO_CHANGES_TEXT = "No changes detected.";
const FENCE = "```";

// The diff when there is one, else the diff summary, else `fallback`.
export function diff_or_summary(git: GitStatus | null, fallback: string): string {
  if (git?.diff) return git.diff;
  if (git?.diffStat) return git.diffStat;
  return fallback;
}

export function build_review_report(projectName: string, git: GitStatus | null): string {
  const changed = git?.changedFiles ?? [];
  return [
    `# Review report: ${projectName}`,
    "",
    `Branch: ${git ? git.branch : "unknown"}`,
    "",
    "## Changed files",
    ...(changed.length > 0 ? changed.map((file) => `- ${file}`) : [NO_CHANGES_TEXT]),
    "",
    "## Diff",
    `${FENCE}diff`,
    diff_or_summary(git, ""),
    FENCE,
  ].join("\n");
}
