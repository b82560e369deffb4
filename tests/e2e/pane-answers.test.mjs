// What a pane's program reads in the real program: its own queries' answers, once, however often
// the pane's view goes and comes back (other views, maximize and restore, another workspace, a
// page reload), and the cursor after an emoji two cells on.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startApp } from "./lib/app.mjs";
import { FAKE_NPM, fakeTools, openProject, press, pressKeys, storedSetting, until } from "./lib/project.mjs";
import { paneMounted, paneScreen } from "./lib/screen.mjs";

const CONTROL = "\uE009";
const scratch = mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "answers-"));
const projectDir = join(scratch, "quill-answers");
const otherDir = join(scratch, "quill-other");
const probeLog = join(scratch, "probe.log");
const probe = join(scratch, "probe.py");

// Asks for the device attributes, prints a rocket and asks where the cursor is, once; then logs
// every byte it reads, with the terminal in raw mode (no echo, no line editing).
const PROBE = `import os, sys, tty
tty.setraw(0)
os.write(1, b"\\x1b[c\\r\\xf0\\x9f\\x9a\\x80\\x1b[6n")
os.write(1, b"\\r\\nprobe-ready\\r\\n")
with open(${JSON.stringify(probeLog)}, "ab", buffering=0) as log:
    while True:
        data = os.read(0, 1024)
        if not data:
            break
        log.write(data)
`;

const ANSWERS = /^\x1b\[\?1;2c\x1b\[\d+;3R$/;

let app;
let paneId;

const log = () => {
  try {
    return readFileSync(probeLog, "latin1");
  } catch {
    return "";
  }
};
const run = (line) =>
  app.evaluate("await window.__QUILLMOOR__.invoke('write_to_process', { paneId: arguments[0], input: arguments[1] })", paneId, `${line}\r`);

// The pane is shown again and its emulator holds the probe's line.
async function paneBack(what) {
  await until(() => paneMounted(app, paneId), `the pane after ${what}`);
  try {
    await until(async () => (await paneScreen(app, paneId)).includes("probe-ready"), `the probe's line after ${what}`);
  } catch {
    assert.fail(`no probe line after ${what}; the screen:\n${(await paneScreen(app, paneId)).join("\n")}`);
  }
}

async function showTerminalView() {
  await press(app, "Navigate");
  await press(app, "Terminal⌘1");
}

const roundTrips = [
  ["the task board", async () => {
    await press(app, "Navigate");
    await press(app, "Lissendre⌘2");
    await until(async () => !(await paneMounted(app, paneId)), "the task board");
    await showTerminalView();
  }],
  ["the memory view", async () => {
    await press(app, "Navigate");
    await press(app, "Pellucine⌘3");
    await until(async () => !(await paneMounted(app, paneId)), "the memory view");
    await showTerminalView();
  }],
  ["the settings", async () => {
    await app.click(`[data-pane-id="${paneId}"] .xterm-screen`);
    await pressKeys(app, CONTROL, ",");
    await until(async () => !(await paneMounted(app, paneId)), "the settings");
    await showTerminalView();
  }],
  ["maximize and restore", async () => {
    await app.click(`[data-pane-id="${paneId}"] button[title="Maximize pane"]`);
    await app.click(`[data-pane-id="${paneId}"] button[title="Restore pane"]`);
  }],
  ["a workspace switch", async () => {
    await press(app, "New workspace");
    await app.type('input[aria-label="Project folder"]', otherDir);
    await press(app, "Scan and continue");
    await until(async () => !(await paneMounted(app, paneId)), "the other workspace");
    // The open ends on the other workspace's roster; a switch before that would be undone by it.
    await until(() => app.script(`return document.body.innerText.includes("Build your")`), "the other workspace's roster");
    await press(app, "quill-answers", { partly: true });
  }],
];

before(async () => {
  mkdirSync(projectDir);
  mkdirSync(otherDir);
  for (const dir of [projectDir, otherDir]) writeFileSync(join(dir, "package.json"), JSON.stringify({ name: "quill" }));
  writeFileSync(probe, PROBE);
  fakeTools(join(scratch, "bin"), { npm: FAKE_NPM });
  process.env.SHELL = "/bin/sh";
  app = await startApp();
  await openProject(app, projectDir);
  await showTerminalView();
  await press(app, "New terminal");
  paneId = await until(() => app.script("return document.querySelector('[data-pane-id]')?.dataset.paneId"), "the pane");
  await until(async () => (await paneScreen(app, paneId)).some((row) => /[#$] ?$/.test(row)), "the shell's prompt");
});
after(async () => {
  await app?.stop();
});

test("a pane's program reads the answers to its own queries once, and the cursor two cells after an emoji", async () => {
  await run(`/usr/bin/python3 ${probe}`);
  await until(() => ANSWERS.test(log()), "the two answers in the probe's log");
  await paneBack("the start");

  for (const [what, trip] of roundTrips) {
    await trip();
    await paneBack(what);
    assert.match(log(), ANSWERS, `after ${what}: ${JSON.stringify(log())}`);
  }

  // A reload drops a save that is still waiting for its delay: the workspaces must be stored first.
  await until(() => storedSetting(app, "workspaceState").includes("quill-other"), "both workspaces stored");
  await app.script("location.reload()").catch(() => {});
  await until(() => app.script(`return document.body.textContent.includes("Choose how you want to work.")`).catch(() => false), "the new page");
  // The boot read restores the view too: a press before it would be undone.
  await until(() => app.script("return !!document.documentElement.dataset.workspaceBoot"), "the new page's boot read");
  // A new page shows the pane again from its store, which starts empty.
  await press(app, "Wendlow", { partly: true });
  await press(app, "quill-answers", { partly: true });
  await until(() => paneMounted(app, paneId), "the pane on the new page");
  assert.match(log(), ANSWERS, `after the reload: ${JSON.stringify(log())}`);
});
