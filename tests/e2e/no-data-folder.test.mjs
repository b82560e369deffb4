// Without a data folder (no HOME, a relative XDG_DATA_HOME) the program keeps nothing of its web
// pages on disk: neither the app's own page nor a child web view writes under the working folder.
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startApp } from "./lib/app.mjs";

let app;
let server;
let origin;
let workdir;
const loaded = [];

// The child page stores something in each of the browser's own stores, then reports.
const childPage = `<!doctype html><title>child</title><script>
  localStorage.setItem("kept", "yes");
  document.cookie = "kept=yes; max-age=3600";
  indexedDB.open("kept").onsuccess = () => fetch("/loaded");
</script>`;

before(async () => {
  server = createServer((req, res) => {
    if (req.url === "/loaded") loaded.push(Date.now());
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(req.url === "/loaded" ? "" : childPage);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  workdir = mkdtempSync(join(process.env.QM_E2E_TMP, "workdir-"));
  app = await startApp({ dataDir: "relative/data", env: { HOME: "" }, cwd: workdir });
});

after(async () => {
  await app?.stop();
  await new Promise((resolve) => server?.close(resolve));
});

test("a child web view stores nothing under the working folder", async () => {
  const answer = await app.evaluate(`return await window.__QUILLMOOR__.invoke("plugin:webview|create_webview", { windowLabel: "main",
      options: { url: args[0], x: 0, y: 0, width: 200, height: 200, transparent: false, focus: false, label: "no-data" } })`,
    `${origin}/child`);
  assert.equal(answer, null);
  for (let i = 0; i < 100 && loaded.length === 0; i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal(loaded.length, 1, "the child page did not load");
  await app.stop();
  app = null;
  assert.deepEqual(readdirSync(workdir), []);
});
