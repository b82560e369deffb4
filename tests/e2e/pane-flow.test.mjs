// Floods in the real program: the page acknowledges what it has drawn, so a pane's program runs at
// the emulator's pace; a pane that no view shows is acknowledged as soon as the store keeps its
// output, so its program is never held up; a new page clears what the old one never acknowledged.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startApp } from "./lib/app.mjs";
import { FAKE_NPM, fakeTools, firstPane, openProject, pressKeys, showTerminalView, until } from "./lib/project.mjs";
import { paneScreen } from "./lib/screen.mjs";

const CONTROL = "\uE009";
const FLOOD_BYTES = 20_000_000;
const scratch = mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "flow-"));
const projectDir = join(scratch, "quill-flow");

let app;
let paneId;

const screen = () => paneScreen(app, paneId);

// Types a command line into the pane through the page's own bridge (faster than key presses).
const run = (line) =>
  app.evaluate("await window.__QUILLMOOR__.invoke('write_to_process', { paneId: arguments[0], input: arguments[1] })", paneId, `${line}\r`);

const flood = (then) => `head -c ${FLOOD_BYTES} /dev/zero | tr '\\0' x; echo; ${then}`;


before(async () => {
  mkdirSync(projectDir);
  writeFileSync(join(projectDir, "package.json"), JSON.stringify({ name: "quill-flow" }));
  fakeTools(join(scratch, "bin"), { npm: FAKE_NPM });
  process.env.SHELL = "/bin/sh";
  app = await startApp();
  await openProject(app, projectDir);
  paneId = await firstPane(app);
});
after(async () => {
  await app?.stop();
});

test("a flood in a shown pane is drawn to its end and the pane answers afterwards", async () => {
  await run(flood("echo flood-$((6*7))-end"));
  await until(async () => (await screen()).includes("flood-42-end"), "the end of the flood on screen", 120000);
  await run("echo after-$((2+3))");
  await until(async () => (await screen()).includes("after-5"), "the answer after the flood");
});

test("a pane that no view shows runs its flood to the end", async () => {
  const done = join(scratch, "hidden-done");
  await run(flood(`touch ${done}; echo hidden-$((7*7))-end`));
  // Leave for the settings view at once: the pane's view goes while the flood is under way.
  await app.click(`[data-pane-id="${paneId}"] .xterm-screen`);
  await pressKeys(app, CONTROL, ",");
  await until(() => app.script(`return !!document.querySelector('nav[aria-label="Settings navigation"]')`), "the settings view");
  assert.equal(await app.script("return document.querySelectorAll('[data-pane-id]').length"), 0);
  await until(() => existsSync(done), "the hidden pane's program past its flood", 120000);

  // The store has kept the end of it (it takes output in batches of a second), and the view shows
  // it when it comes back.
  const stored = () => app.script("return window.__QUILLMOOR_TERMINAL__.sessionBuffers.load(arguments[0])", paneId);
  await until(async () => (await stored()).includes("hidden-49-end"), "the end of the hidden flood in the store");
  await showTerminalView(app, paneId);
  await until(async () => (await screen()).includes("hidden-49-end"), "the replayed end of the hidden flood");
});

// Last: it leaves the page on its welcome view.
test("a reload during a paced flood lets the pane's program go on soon after the new page has loaded", async () => {
  const progress = join(scratch, "progress");
  const rounds = () => {
    try {
      return Number(readFileSync(progress, "utf8").trim()) || 0;
    } catch {
      return 0;
    }
  };
  await showTerminalView(app, paneId);
  await run(`i=0; while [ $i -lt 2000 ]; do head -c 100000 /dev/zero | tr '\\0' x; i=$((i+1)); echo $i > ${progress}; done; echo`);
  // Paced by the shown pane's emulator, with a full window on its way to the page.
  await until(() => rounds() >= 3, "the flood under way", 60000);
  await app.script("location.reload()").catch(() => {});
  await until(() => app.script(`return document.body.textContent.includes("Choose how you want to work.")`).catch(() => false), "the new page");
  const loaded = rounds();
  const since = Date.now();
  await until(() => rounds() > loaded + 1, "the flood going on after the reload", 2000);
  console.log(`flood went on ${Date.now() - since} ms after the new page loaded`);
  await run("\x03");
});
