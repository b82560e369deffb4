// The workspace while the store keeps changing: a crash of the main window's web process loses at
// most the last second of the changes, and the panes made before that are taken up by the page
// that comes back and run on, shown or not; a reload loses none of them, and its page shows every
// pane with the same programs.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startApp, webProcesses } from "./lib/app.mjs";
import { FAKE_NPM, fakeTools, openProject, press, storedSetting, until } from "./lib/project.mjs";
import { displayColourCounts, paneScreen, pressKeysInWindow } from "./lib/screen.mjs";

const scratch = mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "crash-"));
const projectDir = join(scratch, "quill-crash");
const beats = join(scratch, "beats");
// A save is due a second after a change at the latest; it then has this long to reach the database.
const SAVE_LANDS_MS = 400;

let app;

// In the page: 30 changes 100 ms apart, timed by the page's own clock. Each cycles the terminal
// layout; every fifth makes a pane, whose shell then runs the loop below (its output makes a page
// that does not know the pane end it). Answers the time of each pane's making, its id, and the
// time of the last change.
const CHANGES = `
  const [beatsFolder, beatLine] = args;
  const cycle = () => document.querySelector('[title^="Cycle terminal layout"]').click();
  const newPane = () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "n", ctrlKey: true, bubbles: true }));
  const ids = () => [...document.querySelectorAll("[data-pane-id]")].map((el) => el.dataset.paneId);
  const before = new Set(ids());
  const made = [];
  const beat = async (paneId) => {
    const line = beatLine.replaceAll("FILE", beatsFolder + "/" + paneId);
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
  return { made, last, now: performance.now() };`;

const beatAt = (name) => {
  try {
    return statSync(join(beats, name)).mtimeMs;
  } catch {
    return 0;
  }
};

// The loop that shows a pane's program alive from outside: it leaves its process number in a
// file, then prints a line and touches that file five times a second. The line has a colour of
// its own, which the display shows wherever a pane is drawn.
const BEAT_COLOUR = [1, 254, 3];
const BEAT_LINE = `echo $$ > FILE; while :; do printf '\\033[48;2;${BEAT_COLOUR.join(";")}m beat \\033[0m\\n'; touch FILE; sleep 0.2; done\r`;
const beatLine = (name) => BEAT_LINE.replaceAll("FILE", join(beats, name));

const alive = (name) => {
  try {
    return existsSync(`/proc/${Number(readFileSync(join(beats, name), "utf8"))}`);
  } catch {
    return false;
  }
};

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
  mkdirSync(beats);
  fakeTools(join(scratch, "bin"), { npm: FAKE_NPM });
  process.env.SHELL = "/bin/sh";
  app = await startApp();
  await openProject(app, projectDir);
  await showTerminalView();
  await until(() => storedSetting(app, "workspaceState").includes("quill-crash"), "the opened workspace stored");
});
after(async () => {
  await app?.stop();
});

test("a reload right after changes 100 ms apart loses none of them", async () => {
  const { made } = await app.evaluate(CHANGES, beats, BEAT_LINE);
  const layout = await app.script(`return document.querySelector('[title^="Cycle terminal layout"]').title`);
  await app.script("location.reload()").catch(() => {});
  await until(() => app.script(`return document.body.textContent.includes("Choose how you want to work.")`).catch(() => false), "the new page");
  await until(() => app.script("return document.documentElement.dataset.workspaceBoot").catch(() => null), "the new page's boot read");
  const stored = storedWorkspace();
  for (const { id } of made) assert.ok(stored.panes.some((p) => p.id === id), `pane ${id} stored`);
  assert.equal(`Cycle terminal layout (${stored.terminalLayout})`, layout);
  await openWorkspace();
  await until(() => app.script("return document.querySelectorAll('[data-pane-id]').length").then((n) => n === stored.panes.length), "the panes shown again");
  const shown = Date.now();
  // The same loops, shown and beating on: their shells were neither started again nor ended.
  for (const { id } of made) await until(async () => (await paneScreen(app, id)).some((row) => row.includes("beat")), `pane ${id}'s beats shown`);
  await until(() => made.every(({ id }) => beatAt(id) > shown + 1000), "the loops beating a second after their panes were shown");
  assert.ok(made.every(({ id }) => alive(id)), "the shown panes' loops");
});

// Last: WebDriver loses its session with the page it drives when that page's process dies, so the
// page that comes back is seen from outside: the stored document it restores, the programs of the
// panes, and the display. A program of a pane id the new page's workspace does not know is ended
// by that page as it takes up the panes, whether or not it prints.
test("a crash of the page loses at most the last second of changes 100 ms apart; its panes run on", async () => {
  if (await app.script(`return document.body.textContent.includes("Choose how you want to work.")`)) await openWorkspace();
  await showTerminalView();
  // The stranger's program keeps quiet: only the new page's taking up the panes ends it.
  const stranger = `stranger-${Date.now()}`;
  const program = join(scratch, "stranger.sh");
  writeFileSync(program, `#!/bin/sh\necho $$ > ${join(beats, stranger)}\nexec sleep 600\n`, { mode: 0o755 });
  await app.evaluate("await window.__QUILLMOOR__.invoke('spawn_shell', { paneId: args[0], cwd: args[1], shell: args[2] })", stranger, projectDir, program);
  await until(() => alive(stranger), "the stranger's program");
  const victims = webProcesses(app.tag);
  assert.equal(victims.length, 1, "one web process for the windows");
  const { made, last, now } = await app.evaluate(CHANGES, beats, BEAT_LINE);
  process.kill(victims[0], "SIGKILL");
  assert.equal(made.filter((m) => m.id).length, 6, `panes made: ${JSON.stringify(made)}`);
  // Panes made more than a second (and the save's way to the database) before the crash.
  const kept = made.filter((m) => m.at <= now - 1000 - SAVE_LANDS_MS).map((m) => m.id);
  assert.ok(kept.length >= 3, `panes made a second before the crash: ${JSON.stringify({ made, last, now })}`);
  await until(() => kept.every(alive), "the kept panes' loops");

  // The new page has booted and taken up the panes once it has ended the stranger.
  await until(() => webProcesses(app.tag).some((pid) => !victims.includes(pid)), "a new web process");
  await until(() => !alive(stranger), "the stranger's program ended by the new page", 60000);
  const ended = Date.now();
  const stored = storedWorkspace().panes.map((p) => p.id);
  const held = made.filter((m) => stored.includes(m.id));
  const newest = held.length > 0 ? `, the newest made ${Math.round(now - held.at(-1).at)} ms before the crash` : "";
  console.log(`stored: ${held.length} of ${made.length} panes${newest}`);
  for (const id of kept) assert.ok(stored.includes(id), `pane ${id} of ${JSON.stringify(made)} stored: ${stored}`);
  // The new page ended the program it does not know; theirs run on.
  await until(() => kept.every((id) => alive(id) && beatAt(id) > ended + 1000), "the kept panes' programs going on after the new page's boot");
  assert.ok(kept.every(alive));

  // The terminal view, shown by its key, draws the panes' beats, and their loops beat on.
  await until(() => displayColourCounts([BEAT_COLOUR])[0] === 0, "the new page's welcome view");
  await pressKeysInWindow(app, "ctrl+1");
  await until(() => displayColourCounts([BEAT_COLOUR])[0] > 0, "the panes' beats on the display");
  const shown = Date.now();
  await until(() => kept.every((id) => beatAt(id) > shown + 1000), "the kept panes' loops beating a second after they were shown");
  assert.ok(kept.every(alive));
});
