// The task board and the review view in the real program: a stored workspace with tasks of every
// status shows on the board with its counts, its buttons move cards and the move is saved, and
// the review view of a real repository lists its changes and exports its report.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startApp } from "./lib/app.mjs";
import { press, pressKeys, storedSetting, until } from "./lib/project.mjs";

const CONTROL = "\uE009";
const STATUSES = ["Backlog", "Ready", "Running", "Needs Review", "Complete", "Failed", "Blocked", "Cancelled"];

// A repository made with plain git: one modified file and one untracked file.
function fixtureRepository() {
  const repo = mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "review-repo-"));
  const git = (...args) =>
    execFileSync("git", ["-c", "user.email=t@example.invalid", "-c", "user.name=t", ...args], { cwd: repo, encoding: "utf8" });
  git("init", "-q", "-b", "main");
  writeFileSync(join(repo, "README.md"), "one\n");
  git("add", "README.md");
  git("commit", "-qm", "one");
  writeFileSync(join(repo, "README.md"), "one\ntwo\n");
  mkdirSync(join(repo, "src"));
  writeFileSync(join(repo, "src", "new.ts"), "export {};\n");
  return { repo, diff: git("diff", "--", ".") };
}

function task(id, status) {
  const t = "2024-05-01T00:00:00.000Z";
  return {
    id, missionId: "m1", projectId: "e2e-review", title: `Task ${id}`, description: `About ${id}`, acceptanceCriteria: [],
    type: "feature", priority: id === "backlog-1" ? "high" : "low", status, dependencies: [], relatedFiles: [],
    createdAt: t, updatedAt: t,
  };
}

function seededDocument(path) {
  const t = "2024-05-01T12:00:00+00:00";
  const project = { id: "e2e-review", name: "Atlas Repo", path, framework: "unknown", packageManager: "npm", createdAt: t, updatedAt: t, lastOpenedAt: t };
  const summary = { path, name: "Atlas Repo", isGitRepo: true, framework: "unknown", packageManager: "npm", languages: [], scripts: {}, testCommands: [], buildCommands: [], importantFiles: [], importantDirectories: [] };
  const tasks = STATUSES.map((status) => task(status.toLowerCase().replace(" ", "-") + "-1", status));
  tasks.push(task("backlog-2", "Backlog"));
  return { view: "welcome", project, projectSummary: summary, workspaceHistory: [{ project, summary, layoutCount: 1 }], layoutCount: 1, tasks };
}

// Column heading -> its badge's count and its cards' ids.
const boardScript = `return Object.fromEntries([...document.querySelectorAll("[data-column]")].map((c) => [c.dataset.column,
  { count: c.querySelector("header span").textContent, cards: [...c.querySelectorAll("[data-task-id]")].map((t) => t.dataset.taskId) }]))`;

async function pressInCard(app, taskId, label) {
  await app.script(`[...document.querySelector('[data-task-id="${taskId}"]').querySelectorAll("button")]
    .find((b) => b.textContent.trim() === arguments[0]).click()`, label);
}

let app;
let fixture;
before(async () => {
  fixture = fixtureRepository();
  app = await startApp();
  await app.evaluate(`await window.__QUILLMOOR__.invoke("update_settings", { key: "workspaceState", value: arguments[0] });`,
    seededDocument(fixture.repo));
  await app.restart();
});
after(async () => {
  await app?.stop();
});

test("the board shows the stored tasks by status, and Run and Retry moves are saved", async () => {
  await until(() => app.script(`return document.body.textContent.includes("Atlas Repo")`), "the restored project");
  await app.script("document.activeElement?.blur()");
  await pressKeys(app, CONTROL, "2");
  await until(() => app.script(`return !!document.querySelector("[data-column]")`), "the task board");
  assert.deepEqual(await app.script(boardScript), {
    Backlog: { count: "2", cards: ["backlog-1", "backlog-2"] },
    Ready: { count: "1", cards: ["ready-1"] },
    Running: { count: "1", cards: ["running-1"] },
    "Needs Review": { count: "1", cards: ["needs-review-1"] },
    Complete: { count: "1", cards: ["complete-1"] },
    Failed: { count: "1", cards: ["failed-1"] },
  });

  await pressInCard(app, "backlog-2", "Run");
  await pressInCard(app, "failed-1", "Retry");
  const board = await app.script(boardScript);
  assert.deepEqual(board.Running.cards, ["running-1", "backlog-2"]);
  assert.deepEqual(board.Ready.cards, ["ready-1", "failed-1"]);
  assert.equal(board.Failed.count, "0");

  const saved = await until(() => {
    const text = storedSetting(app, "workspaceState");
    if (!text) return null;
    const byId = Object.fromEntries(JSON.parse(text).tasks.map((t) => [t.id, t]));
    return byId["backlog-2"].status === "Running" && byId["failed-1"].status === "Ready" ? byId : null;
  }, "the moves in the stored workspace");
  assert.notEqual(saved["backlog-2"].updatedAt, "2024-05-01T00:00:00.000Z");
  assert.equal(saved["cancelled-1"].status, "Cancelled");
});

test("the review view lists the repository's changes and exports the report", async () => {
  await press(app, "Navigate");
  await press(app, "Review");
  await until(() => app.script(`return document.querySelectorAll("li").length === 2`), "the changed files");
  assert.deepEqual(await app.script(`return [...document.querySelectorAll("li")].map((li) => li.textContent)`), ["README.md", "src/"]);
  assert.equal(await app.script(`return document.querySelector("[data-review-diff]").textContent`), fixture.diff);
  assert.match(await app.script("return document.body.textContent"), /1 complete0 failed/);

  await press(app, "Export report");
  const shown = await until(() => app.script(`return document.querySelector('[role="status"]')?.textContent`), "the export message");
  const path = join(fixture.repo, ".quillmoor", "missions", "Atlas-Repo-review.md");
  assert.equal(shown, `Exported ${path}`);
  const expected = [
    "# Review report: Atlas Repo", "", "Branch: main", "", "## Changed files", "- README.md", "- src/", "",
    "## Diff", "```diff", fixture.diff, "```",
  ].join("\n");
  assert.equal(readFileSync(path, "utf8"), expected);
});
