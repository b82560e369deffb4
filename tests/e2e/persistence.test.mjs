// The workspace survives a restart as the settings value "workspaceState", and provider-account
// values live in the credential store, never in that value.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, test } from "node:test";
import { startApp } from "./lib/app.mjs";
import { ensureKeyring } from "./lib/keyring.mjs";

const SECRET = "sk-e2e-persistence-4711";
const layoutButton = (layout) => `[title="Cycle terminal layout (${layout})"]`;

function stored_workspace_text(app) {
  const file = join(app.dataDir, "dev.quillmoor.app", "quillmoor.sqlite");
  // The program may be writing: wait for its lock instead of failing.
  return execFileSync("sqlite3", ["-cmd", ".timeout 5000", file, "SELECT valueJson FROM settings WHERE key = 'workspaceState'"], {
    encoding: "utf8",
    stdio: ["ignore", "pipe", "pipe"],
  }).trim();
}

// The database file and any journal beside it, as bytes.
function database_bytes(app) {
  const file = join(app.dataDir, "dev.quillmoor.app", "quillmoor.sqlite");
  return Buffer.concat(["", "-journal", "-wal"].filter((suffix) => existsSync(file + suffix)).map((suffix) => readFileSync(file + suffix)));
}

async function wait_for_stored(app, check, what) {
  const deadline = Date.now() + 10000;
  let text = "";
  for (;;) {
    try {
      text = stored_workspace_text(app);
    } catch {
      text = "";
    }
    if (text && check(text)) return text;
    if (Date.now() > deadline) assert.fail(`stored workspaceState never ${what}: ${text}`);
    await sleep(100);
  }
}

// Clicks the enabled button whose text or title contains `label`.
async function press(app, label) {
  await app.waitFor(`return [...document.querySelectorAll("button")].some((b) =>
      !b.disabled && (b.textContent.includes(${JSON.stringify(label)}) || b.title.includes(${JSON.stringify(label)})))`);
  await app.script(`[...document.querySelectorAll("button")].find((b) =>
      !b.disabled && (b.textContent.includes(arguments[0]) || b.title.includes(arguments[0]))).click()`, label);
}

// From the welcome view to the workspace of the history entry named `name`.
async function open_from_history(app, name) {
  await press(app, "Wendlow");
  await press(app, name);
}

function seeded_document(projectPath) {
  const t = "2024-05-01T12:00:00+00:00";
  const project = { id: "e2e-project", name: "Atlas", path: projectPath, framework: "unknown", packageManager: "npm", createdAt: t, updatedAt: t, lastOpenedAt: t };
  const summary = { path: projectPath, name: "Atlas", isGitRepo: false, framework: "unknown", packageManager: "npm", languages: [], scripts: {}, testCommands: [], buildCommands: [], importantFiles: [], importantDirectories: [] };
  return {
    project,
    projectSummary: summary,
    workspaceHistory: [{ project, summary, layoutCount: 1 }],
    layoutCount: 1,
    terminalLayout: "auto",
    settings: {
      providerAccounts: [
        { id: "codex-primary", provider: "codex", label: "Codex Primary", env: { OPENAI_API_KEY: SECRET }, usageUsed: 0, usageLimit: 0, enabled: true },
      ],
    },
  };
}

let app;
before(async () => {
  ensureKeyring();
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

test("values found in the stored document move to the credential store", async () => {
  // A document written with a variable's value in it, as an older build might have left it.
  await app.waitFor("return !!document.querySelector('#root')");
  const doc = seeded_document(mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "project-")));
  await app.evaluate(`await window.__QUILLMOOR__.invoke("update_settings", { key: "workspaceState", value: arguments[0] });`, doc);
  assert.ok(stored_workspace_text(app).includes(SECRET));

  await app.restart();
  const rewritten = await wait_for_stored(app, (t) => !t.includes(SECRET), "dropped the value");
  assert.deepEqual(JSON.parse(rewritten).settings.providerAccounts[0].env, { OPENAI_API_KEY: "" });
  const kept = await app.evaluate(`return await window.__QUILLMOOR__.invoke("get_provider_account_secrets", { accountId: "codex-primary" });`);
  assert.deepEqual(kept, { OPENAI_API_KEY: SECRET });
  // Not a byte of the database file keeps it: neither the replaced text nor a free page.
  assert.ok(!database_bytes(app).includes(SECRET), "the database file still holds the value");
});

test("a change made in the program is still there after a restart", async () => {
  await open_from_history(app, "Atlas");
  await press(app, "Cycle terminal layout (auto)");
  await app.waitFor(`return !!document.querySelector('${layoutButton("two")}')`);
  const saved = await wait_for_stored(app, (t) => JSON.parse(t).terminalLayout === "two", "held the new layout");
  assert.ok(!saved.includes(SECRET));

  await app.restart();
  await open_from_history(app, "Atlas");
  await app.waitFor(`return !!document.querySelector('${layoutButton("two")}')`);

  // The restored account has its value again, and the next save still leaves it out.
  await press(app, "Cycle terminal layout (two)");
  const next = await wait_for_stored(app, (t) => JSON.parse(t).terminalLayout === "three", "held the second change");
  assert.ok(!next.includes(SECRET));
  assert.match(next, /"OPENAI_API_KEY":""/);
  const kept = await app.evaluate(`return await window.__QUILLMOOR__.invoke("get_provider_account_secrets", { accountId: "codex-primary" });`);
  assert.deepEqual(kept, { OPENAI_API_KEY: SECRET });

  await app.evaluate(`await window.__QUILLMOOR__.invoke("delete_provider_account_secrets", { accountId: "codex-primary" });`);
});

test("a stored document with tasks of the wrong kind is restored without them and kept beside", async () => {
  const good = { id: "t-good", missionId: "m1", title: "Keep me", status: "Backlog", acceptanceCriteria: ["it works"] };
  const odd = { id: "t-odd", missionId: "m1", title: "Criteria as text", status: "Backlog", acceptanceCriteria: "one text" };
  const wrong = { id: "t-wrong", missionId: "m1", title: 7, status: "Backlog" };
  const doc = {
    ...seeded_document(mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "project-"))),
    settings: { providerAccounts: [] },
    missions: [{ id: "m1" }],
    tasks: [good, odd, wrong],
  };
  await app.evaluate(`await window.__QUILLMOOR__.invoke("update_settings", { key: "workspaceState", value: arguments[0] });`, doc);
  await app.restart();

  // The rest of the document is there and the program saves again.
  await open_from_history(app, "Atlas");
  await press(app, "Cycle terminal layout (auto)");
  const saved = JSON.parse(await wait_for_stored(app, (t) => JSON.parse(t).terminalLayout === "two", "held the new layout"));
  assert.equal(saved.project.path, doc.project.path);
  assert.deepEqual(saved.tasks.map((t) => t.id), ["t-good", "t-odd"]);
  assert.deepEqual(saved.tasks[0].acceptanceCriteria, ["it works"]);
  assert.notEqual(saved.tasks[1].acceptanceCriteria, "one text");

  // What was stored before that save, as it was.
  const previous = execFileSync("sqlite3", ["-cmd", ".timeout 5000", join(app.dataDir, "dev.quillmoor.app", "quillmoor.sqlite"),
    "SELECT valueJson FROM settings WHERE key = 'workspaceState.previous'"], { encoding: "utf8" }).trim();
  assert.ok(previous, "no workspaceState.previous");
  assert.deepEqual(JSON.parse(previous), doc);
});

test("a moved value is not kept beside a document from which something was left out", async () => {
  const doc = { ...seeded_document(mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "project-"))), layoutCount: "one" };
  await app.evaluate(`await window.__QUILLMOOR__.invoke("update_settings", { key: "workspaceState", value: arguments[0] });`, doc);
  await app.restart();
  await wait_for_stored(app, (t) => !t.includes(SECRET), "dropped the value");
  const previous = execFileSync("sqlite3", ["-cmd", ".timeout 5000", join(app.dataDir, "dev.quillmoor.app", "quillmoor.sqlite"),
    "SELECT valueJson FROM settings WHERE key = 'workspaceState.previous'"], { encoding: "utf8" }).trim();
  assert.equal(JSON.parse(previous).layoutCount, "one");
  assert.deepEqual(JSON.parse(previous).settings.providerAccounts[0].env, { OPENAI_API_KEY: "" });
  assert.ok(!database_bytes(app).includes(SECRET), "the database file still holds the value");
});
