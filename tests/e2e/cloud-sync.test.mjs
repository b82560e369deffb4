// Cloud sync in the real program: the settings section takes an API key into the keyring, turns
// the sync on for the open project, and "Sync now" pushes the queued records to a service on
// 127.0.0.1 until "Pending changes" is empty.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, test } from "node:test";
import { startApp } from "./lib/app.mjs";
import { ensureKeyring } from "./lib/keyring.mjs";
import { FAKE_NPM, fakeTools, openProject, press, storedSetting, until } from "./lib/project.mjs";

const KEY = "e2e-cloud-key";
const scratch = mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "cloud-"));
const projectDir = join(scratch, `harbour-${process.pid}`);

// The service: records every request and answers with the status of the moment.
const requests = [];
let answerStatus = 503;
const service = createServer((req, res) => {
  let body = "";
  req.setEncoding("utf8");
  req.on("data", (chunk) => (body += chunk));
  req.on("end", () => {
    requests.push({ method: req.method, url: req.url, authorization: req.headers.authorization, body });
    res.writeHead(answerStatus, { "Content-Type": "application/json" });
    res.end(answerStatus === 200 ? "{}" : "try later");
  });
});

// The control text of a settings row, found by its title.
const rowControl = (app, title) =>
  app.script(
    `const t = [...document.querySelectorAll("div")].find((d) => d.children.length === 0 && d.textContent.trim() === arguments[0]);
     return t ? t.parentElement.parentElement.lastElementChild.textContent.trim() : null;`,
    title,
  );
const rowDescription = (app, title) =>
  app.script(
    `const t = [...document.querySelectorAll("div")].find((d) => d.children.length === 0 && d.textContent.trim() === arguments[0]);
     return t ? t.nextElementSibling?.textContent ?? "" : null;`,
    title,
  );

let app;
before(async () => {
  ensureKeyring();
  mkdirSync(projectDir);
  writeFileSync(join(projectDir, "package.json"), JSON.stringify({ name: "harbour" }));
  fakeTools(join(scratch, "bin"), { npm: FAKE_NPM });
  await new Promise((resolve) => service.listen(0, "127.0.0.1", resolve));
  process.env.BRACKENHOLT_API_BASE = `http://127.0.0.1:${service.address().port}/`;
  delete process.env.BRACKENHOLT_API_KEY;
  // Only "Sync now" pushes here: the background loop waits longer than the test runs.
  process.env.QM_CLOUD_SYNC_START_DELAY_MS = "3600000";
  app = await startApp();
});
after(async () => {
  await app?.stop();
  service.close();
});

test("Cloud Sync takes a key, enables the project and Sync now empties the queue", async () => {
  await openProject(app, projectDir);
  await press(app, "Settings");
  await press(app, "Cloud Sync");
  await until(() => app.script("return document.body.textContent.includes('Connect this workspace to QuillMCP')"), "the section");
  await until(async () => (await rowControl(app, "API key"))?.startsWith("Missing"), "the Missing badge");
  assert.equal(await rowControl(app, "Pending changes"), "0");
  assert.equal(await app.script(`return [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Sync now").disabled`), true);

  await app.type("#brackenholt-api-key", `  ${KEY}  `);
  await press(app, "Save");
  await until(async () => (await rowControl(app, "API key"))?.startsWith("keychain"), "the keychain badge");
  // The field empties once the save's status refresh has answered, which may come after the badge.
  await until(async () => (await app.script("return document.querySelector('#brackenholt-api-key').value")) === "", "the emptied key field");

  await app.click('[aria-label="Toggle cloud sync for active project"]');
  await press(app, "Save changes");
  const projectId = await until(() => {
    const text = storedSetting(app, "workspaceState");
    const doc = text ? JSON.parse(text) : null;
    return doc?.settings?.cloudSyncEnabledProjectIds?.includes(doc.project?.id) ? doc.project.id : null;
  }, "the enabled project in the stored workspace");

  // The service refuses at first: the records stay queued and the Status row shows why.
  await press(app, "Sync now");
  await until(async () => (await rowDescription(app, "Status"))?.includes("HTTP 503 Service Unavailable: try later"), "the refusal");
  const queued = Number(await rowControl(app, "Pending changes"));
  assert.ok(queued >= 2, `queued ${queued}`);  // the project and its agents

  // Accepted once the back-off has passed.
  answerStatus = 200;
  await until(async () => {
    if ((await rowControl(app, "Pending changes")) === "0") return true;
    await press(app, "Sync now");
    await sleep(1000);
    return false;
  }, "an empty queue", 40000);
  assert.equal(await rowDescription(app, "Status"), "Ready");
  assert.ok((await rowControl(app, "Status")).includes("Ready"));
  await app.screenshot("cloud-sync-settings");

  const accepted = requests.slice(-queued);
  assert.ok(requests.every((r) => r.method === "POST" && r.url === `/v1/projects/${projectId}/sync` && r.authorization === `Bearer ${KEY}`),
    JSON.stringify(requests.map((r) => [r.url, r.authorization])));
  const pushed = accepted.map((r) => JSON.parse(r.body).changes[0]);
  assert.deepEqual(pushed.map((c) => c.entityType).sort()[0], "agent");
  assert.ok(pushed.some((c) => c.entityType === "project" && c.entityId === projectId && c.payload.path === projectDir));

  await press(app, "Remove");
  await until(async () => (await rowControl(app, "API key"))?.startsWith("Missing"), "the key removed");
});
