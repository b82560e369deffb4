// The workspace while the store keeps changing: a crash of the main window's web process loses at
// most the last second of the changes, and the panes made before that run on and are shown on the
// page that comes back; a reload loses none of them.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startApp, webProcesses } from "./lib/app.mjs";
import { FAKE_NPM, fakeTools, openProject, press, storedSetting, until } from "./lib/project.mjs";

const scratch = mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "crash-"));
const projectDir = join(scratch, "quill-crash");
const probeFile = join(scratch, "probe.js");
// A save is due a second after a change at the latest; it then has this long to reach the database.
const SAVE_LANDS_MS = 400;
const PROBE_KEY = "e2e.crashProbe";

let app;

// In the page: 30 changes 100 ms apart, timed by the page's own clock. Each cycles the terminal
// layout; every fifth makes a pane, whose shell then runs a loop that prints a line five times a
// second, so that a page which does not know the pane ends it.
// Answers the time of each pane's making, its id, and the time of the last change; with a probe
// key, it arms the page probe below for those panes.
const CHANGES = `
  const [probeKey] = args;
  const cycle = () => document.querySelector('[title^="Cycle terminal layout"]').click();
  const newPane = () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "n", ctrlKey: true, bubbles: true }));
  const ids = () => [...document.querySelectorAll("[data-pane-id]")].map((el) => el.dataset.paneId);
  const before = new Set(ids());
  const made = [];
  const beat = async (paneId) => {
    const line = "while :; do echo beat; sleep 0.2; done\\r";
    for (;;) {
      try {
        return await window.__QUILLMOOR__.invoke("write_to_process", { paneId, input: line });
      } catch {
        await new Promise((r) => setTimeout(r, 20)); // the shell has not started yet
      }
    }
  };
  let last = 0;
  await new Promise((resolve) => {
    let tick = 0;
    const timer = setInterval(() => {
      tick += 1;
      cycle();
      if (tick % 5 === 1) {
        newPane();
        made.push({ at: performance.now() });
      }
      last = performance.now();
      if (tick === 30) {
        clearInterval(timer);
        resolve();
      }
    }, 100);
  });
  const fresh = ids().filter((id) => !before.has(id));
  fresh.forEach((id, i) => { made[i].id = id; void beat(id); });
  const now = performance.now();
  if (probeKey) await window.__QUILLMOOR__.invoke("update_settings", { key: probeKey, value: { panes: fresh } });
  return { made, last, now };`;

// WebDriver loses its session with the page it drives when that page's process dies, so the page
// that comes back is seen by a script the program puts into every page of its main window (its
// start-up probe, QM_FIRST_PAINT_PROBE, which bench/startup also uses). Armed through a settings
// key, it tells for each pane whether the page took its output, whether the pane's program went
// on printing after that, whether the pane is shown once its workspace is opened, and whether its
// shell answers there; then it writes its report under the key.
const PROBE = `(async () => {
  const bridge = window.__QUILLMOOR__;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (check, ms) => {
    const end = Date.now() + ms;
    while (!(await check())) {
      if (Date.now() > end) return false;
      await sleep(50);
    }
    return true;
  };
  let armed;
  try {
    armed = (await bridge.invoke("get_settings"))[${JSON.stringify(PROBE_KEY)}];
  } catch {
    return; // the database is still opening: the program's first page
  }
  if (!armed || !Array.isArray(armed.panes)) return;
  await bridge.invoke("update_settings", { key: ${JSON.stringify(PROBE_KEY)}, value: null });
  const report = {};
  try {
    await until(() => !!document.documentElement.dataset.workspaceBoot && !!window.__QUILLMOOR_TERMINAL__, 30000);
    const terminal = window.__QUILLMOOR_TERMINAL__;
    const beats = (id) => terminal.sessionBuffers.load(id).split("beat").length - 1;
    await Promise.all(armed.panes.map(async (id) => {
      const pane = (report[id] = {});
      pane.outputTaken = await until(() => beats(id) > 0, 15000);
      const seen = beats(id);
      pane.runsOn = pane.outputTaken && (await until(() => beats(id) >= seen + 3, 15000));
    }));
    const press = (text) => [...document.querySelectorAll("button")].find((b) => !b.disabled && b.textContent.includes(text))?.click();
    press("Wendlow");
    await until(() => [...document.querySelectorAll("button")].some((b) => b.textContent.includes("quill-crash")), 10000);
    press("quill-crash");
    await Promise.all(armed.panes.map(async (id) => {
      const pane = report[id];
      pane.shown = await until(() => terminal.screen(id) !== null, 15000);
      pane.answers = pane.shown && (await until(async () => {
        await bridge.invoke("write_to_process", { paneId: id, input: "echo alive-$((6*7))\\r" }).catch(() => {});
        await sleep(200);
        return (terminal.screen(id) ?? []).some((row) => row.includes("alive-42"));
      }, 20000));
    }));
  } catch (error) {
    report.error = String(error);
  }
  await bridge.invoke("update_settings", { key: ${JSON.stringify(PROBE_KEY)} + ".report", value: report });
})();`;

async function showTerminalView() {
  await press(app, "Navigate");
  await press(app, "Terminal⌘1");
  await until(() => app.script(`return !!document.querySelector('[title^="Cycle terminal layout"]')`), "the terminal view");
}

// From the welcome view of a new page to the workspace.
async function openWorkspace() {
  await press(app, "Wendlow", { partly: true });
  await press(app, "quill-crash", { partly: true });
}

const storedWorkspace = () => JSON.parse(storedSetting(app, "workspaceState"));

before(async () => {
  mkdirSync(projectDir);
  writeFileSync(join(projectDir, "package.json"), JSON.stringify({ name: "quill-crash" }));
  writeFileSync(probeFile, PROBE);
  fakeTools(join(scratch, "bin"), { npm: FAKE_NPM });
  process.env.SHELL = "/bin/sh";
  app = await startApp({ env: { QM_FIRST_PAINT_PROBE: probeFile } });
  await openProject(app, projectDir);
  await showTerminalView();
  await until(() => storedSetting(app, "workspaceState").includes("quill-crash"), "the opened workspace stored");
});
after(async () => {
  await app?.stop();
});

test("a reload right after changes 100 ms apart loses none of them", async () => {
  const { made } = await app.evaluate(CHANGES, null);
  const layout = await app.script(`return document.querySelector('[title^="Cycle terminal layout"]').title`);
  await app.script("location.reload()").catch(() => {});
  await until(() => app.script(`return document.body.textContent.includes("Choose how you want to work.")`).catch(() => false), "the new page");
  await until(() => app.script("return document.documentElement.dataset.workspaceBoot").catch(() => null), "the new page's boot read");
  const stored = storedWorkspace();
  for (const { id } of made) assert.ok(stored.panes.some((p) => p.id === id), `pane ${id} stored`);
  assert.equal(`Cycle terminal layout (${stored.terminalLayout})`, layout);
  await openWorkspace();
  await until(() => app.script("return document.querySelectorAll('[data-pane-id]').length").then((n) => n === stored.panes.length), "the panes shown again");
});

// Last: WebDriver has no page to drive afterwards.
test("a crash of the page loses at most the last second of changes 100 ms apart; its panes run on", async () => {
  if (await app.script(`return document.body.textContent.includes("Choose how you want to work.")`)) await openWorkspace();
  await showTerminalView();
  const victims = webProcesses(app.tag);
  assert.equal(victims.length, 1, "one web process for the windows");
  const { made, last, now } = await app.evaluate(CHANGES, PROBE_KEY);
  process.kill(victims[0], "SIGKILL");
  assert.equal(made.filter((m) => m.id).length, 6, `panes made: ${JSON.stringify(made)}`);
  // Panes made more than a second (and the save's way to the database) before the crash.
  const kept = made.filter((m) => m.at <= now - 1000 - SAVE_LANDS_MS).map((m) => m.id);
  assert.ok(kept.length >= 3, `panes made a second before the crash: ${JSON.stringify({ made, last, now })}`);

  const report = await until(() => {
    const text = storedSetting(app, `${PROBE_KEY}.report`);
    return text ? JSON.parse(text) : null;
  }, "the probe's report from the page that came back", 90000);
  assert.ok(webProcesses(app.tag).some((pid) => !victims.includes(pid)), "a new web process");
  const stored = storedWorkspace().panes.map((p) => p.id);
  const held = made.filter((m) => stored.includes(m.id));
  const newest = held.length > 0 ? `, the newest made ${Math.round(now - held.at(-1).at)} ms before the crash` : "";
  console.log(`stored: ${held.length} of ${made.length} panes${newest}`);
  for (const id of kept) {
    assert.ok(stored.includes(id), `pane ${id} of ${JSON.stringify(made)} stored: ${stored}`);
    assert.deepEqual(report[id], { outputTaken: true, runsOn: true, shown: true, answers: true }, `pane ${id}: ${JSON.stringify(report)}`);
  }
});
