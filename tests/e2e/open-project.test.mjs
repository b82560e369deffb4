// Opening a project in the real program: a typed folder path opens it and moves on to the layout
// view, the folder gets its scaffolding, and the project is still listed after a restart.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, test } from "node:test";
import { startApp } from "./lib/app.mjs";
import { openProject, storedSetting } from "./lib/project.mjs";

const FIXTURE_NAME = "quill-fixture";
// The scaffolding's package install compiles native modules: an open can take minutes here.
const OPEN_TIMEOUT_MS = 420000;

const hasText = (text) => `return document.body.textContent.includes(${JSON.stringify(text)})`;

// Clicks the first button inside `scope` (an element name) whose text holds `text`.
async function clickButton(app, scope, text) {
  const xpath = `//${scope}//button[contains(normalize-space(.), ${JSON.stringify(text)})]`;
  await app.driver.click(await app.driver.findElement("xpath", xpath));
}

function storedWorkspace(app) {
  const text = storedSetting(app, "workspaceState");
  return text ? JSON.parse(text) : null;
}

async function waitForStored(app, check, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const doc = storedWorkspace(app);
    if (doc && check(doc)) return doc;
    if (Date.now() > deadline) assert.fail(`stored workspaceState never ${what}: ${JSON.stringify(doc)?.slice(0, 400)}`);
    await sleep(100);
  }
}

let app;
let fixture;
before(async () => {
  fixture = join(mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "open-project-")), FIXTURE_NAME);
  mkdirSync(fixture);
  writeFileSync(join(fixture, "package.json"), JSON.stringify({ name: FIXTURE_NAME, scripts: { dev: "vite", test: "vitest" } }));
  writeFileSync(join(fixture, "main.ts"), "export const answer = 42;\n");
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

test("a typed folder path opens the project, scaffolds it and keeps it across a restart", { timeout: OPEN_TIMEOUT_MS + 120000 }, async () => {
  // The view leaves for the layout view once the store has the project; an error would stay put.
  await openProject(app, fixture, { timeoutMs: OPEN_TIMEOUT_MS });

  const doc = await waitForStored(app, (d) => d.project?.path === fixture, "held the opened project");
  assert.equal(doc.view, "layout");
  assert.equal(doc.project.name, FIXTURE_NAME);
  assert.equal(doc.workspaceHistory[0].project.id, doc.project.id);
  assert.deepEqual(Object.keys(doc.projectSummary.scripts), ["dev", "test"]);
  assert.equal(doc.agents.length, 6);
  await app.waitFor(hasText(FIXTURE_NAME));

  for (const folder of ["memory", "missions", "logs", "tmp", "mcp-server"]) {
    assert.ok(statSync(join(fixture, ".quillmoor", folder)).isDirectory(), `.quillmoor/${folder} is a folder`);
  }
  for (const file of ["config.json", "mcp.json", "codex-mcp.toml", "mcp-server/package.json"]) {
    assert.ok(existsSync(join(fixture, ".quillmoor", file)), `.quillmoor/${file} exists`);
  }
  // The default setting leaves graphify out.
  assert.ok(!existsSync(join(fixture, ".graphify")));

  await app.restart();
  await app.waitFor(hasText("Choose how you want to work."));
  await clickButton(app, "main", "Wendlow");
  await app.waitFor(
    `return [...document.querySelectorAll("aside button")].some((b) => b.textContent.includes(${JSON.stringify(FIXTURE_NAME)}))`,
  );

  // Entering it from the sidebar shows its panes in the grid above the scan strip.
  await clickButton(app, "aside", FIXTURE_NAME);
  await app.waitFor(`return document.querySelectorAll(".simple-terminal-pane").length === 4`);
  await app.waitFor(hasText("Scripts:dev, test"));
  await app.screenshot("open-project-workspace");
});
