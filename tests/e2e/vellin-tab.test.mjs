// The side panel's Vellin tab in the real program: with a project open it shows the voice
// assistant panel with its texts.
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startApp } from "./lib/app.mjs";
import { until } from "./lib/project.mjs";

function seededDocument(path) {
  const t = "2024-05-01T12:00:00+00:00";
  const project = { id: "e2e-vellin", name: "Vellin Repo", path, framework: "unknown", packageManager: "npm", createdAt: t, updatedAt: t, lastOpenedAt: t };
  const summary = { path, name: "Vellin Repo", isGitRepo: false, framework: "unknown", packageManager: "npm", languages: [], scripts: {}, testCommands: [], buildCommands: [], importantFiles: [], importantDirectories: [] };
  return { view: "tasks", project, projectSummary: summary, workspaceHistory: [{ project, summary, layoutCount: 1 }], layoutCount: 1 };
}

let app;
before(async () => {
  app = await startApp();
  const folder = mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "vellin-"));
  await app.evaluate(`await window.__QUILLMOOR__.invoke("update_settings", { key: "workspaceState", value: arguments[0] });`,
    seededDocument(folder));
  await app.restart();
});
after(async () => {
  await app?.stop();
});

test("the Vellin tab of the side panel shows the voice assistant", async () => {
  await until(() => app.script(`return document.body.textContent.includes("Vellin Repo")`), "the restored project");
  await app.waitFor(`return !!document.querySelector("button[title='Show side panel']:not([disabled])")`);
  await app.click("button[title='Show side panel']");
  await app.waitFor(`return !!document.querySelector(".browser-sidebar-view-tab[data-variant='vellin']:not([disabled])")`);
  await app.click(".browser-sidebar-view-tab[data-variant='vellin']");
  await app.waitFor(`return !!document.querySelector("section.cvp[aria-label='Vellin voice assistant']")`);
  const text = await app.script(`return document.querySelector("section.cvp").textContent`);
  assert.ok(text.includes("Ask Vellin to plan something"), text);
  assert.ok(await app.script(`return !!document.querySelector("section.cvp button[aria-label='New conversation']")`));
});
