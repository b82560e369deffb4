// The figures of bench/terminal-idle, in one run of the real program (see that script).
import { mkdirSync, mkdtempSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { startApp } from "../../tests/e2e/lib/app.mjs";
import { fakeTools, firstPane, press, until } from "../../tests/e2e/lib/project.mjs";
import { fillPanes, paneIds, splitToPanes, waitPrompt, write } from "../lib/panes.mjs";
import { processUsage, TICKS_PER_SECOND } from "../lib/proctree.mjs";
import { fmt, webProcesses } from "../lib/webproc.mjs";

const WINDOW_S = Number(process.env.QM_BENCH_WINDOW_S ?? 30);
const FLOOD_S = 60;
const QUIET_S = 60;
const SETTLE_MS = Number(process.env.QM_BENCH_SETTLE_MS ?? 5000);
const SAMPLE_MS = 500;
const FULL_PANES = 8;
const IDLE_PANES = 16;
const HIDDEN = 11;
const LINES = 10_000;

// The main window's web process: the only one this benchmark's program has.
function mainWebProcess(app) {
  const found = webProcesses(app.tag)[0];
  if (!found) throw new Error("no web process");
  return found.pid;
}

const processorMs = (pid) => (processUsage(pid).cpuTicks * 1000) / TICKS_PER_SECOND;

const residentMiB = (pid) => processUsage(pid).rssKiB / 1024;

// The web process over `seconds`: its share of one core, its largest and its last resident size,
// and (with `within`) the seconds until it first was at most that size.
async function watch(app, seconds, { within } = {}) {
  const pid = mainWebProcess(app);
  const started = Date.now();
  const cpuBefore = processorMs(pid);
  let peak = residentMiB(pid);
  let last = peak;
  let reached = within !== undefined && last <= within ? 0 : NaN;
  while (Date.now() - started < seconds * 1000) {
    await sleep(SAMPLE_MS);
    last = residentMiB(pid);
    peak = Math.max(peak, last);
    if (Number.isNaN(reached) && within !== undefined && last <= within) reached = (Date.now() - started) / 1000;
  }
  const core = (100 * (processorMs(pid) - cpuBefore)) / (Date.now() - started);
  return { core, peak, last, reached };
}

const line = (what, m) => console.log(`web process ${what}: ${fmt(m.core)} % of a core, ${fmt(m.last)} MiB (peak ${fmt(m.peak)} MiB)`);

// A shell loop in each pane printing about 200 KB/s of text lines (20 KB a round, each round
// marked in `rounds`), ended by Ctrl+C.
const ROUND_KB = 20;
const printing = (file, rounds) => `sh -c 'while :; do head -n 400 ${file}; printf . >> ${rounds}; sleep 0.1; done'\r`;

// The panes' printing over one window: the web process, and the kilobytes a second printed in all.
async function watchPrinting(app, ids, lines, rounds) {
  writeFileSync(rounds, "");
  for (const id of ids) await write(app, id, printing(lines, rounds));
  await sleep(SETTLE_MS);
  const before = statSync(rounds).size;
  const m = await watch(app, WINDOW_S);
  const kbPerS = ((statSync(rounds).size - before) * ROUND_KB) / WINDOW_S;
  await stopAll(app, ids);
  return { ...m, kbPerS };
}

async function stopAll(app, ids) {
  for (const id of ids) await write(app, id, "\u0003");
}

test("web process while nothing moves, and under hidden floods", { timeout: 3_600_000 }, async () => {
  const scratch = mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "idle-"));
  const projectDir = join(scratch, "idle");
  mkdirSync(projectDir);
  writeFileSync(join(projectDir, "package.json"), JSON.stringify({ name: "idle" }));
  const lines = join(scratch, "lines.txt");
  writeFileSync(lines, "printing bench line 0123456789 abcdefghijklmnopqrst\n".repeat(400));
  // The first open's install waits for as long as the benchmark measures it.
  const release = join(scratch, "install-may-end");
  fakeTools(join(scratch, "bin"), { npm: `#!/bin/sh\nwhile [ ! -e '${release}' ]; do sleep 0.2; done\nmkdir -p node_modules\n` });
  process.env.SHELL = "/bin/sh";
  const app = await startApp();
  try {
    await until(() => app.script(`return document.body.textContent.includes("Choose how you want to work.")`), "the welcome view");
    await press(app, "Wendlow", { partly: true });
    await until(() => app.script(`return document.body.textContent.includes("Add a project to Wendlow.")`), "the open view");
    await app.type('input[aria-label="Project folder"]', projectDir);
    await press(app, "Scan and continue");
    await until(() => app.script(`return !!document.querySelector('[role="status"]')`), "the install's status line");
    await sleep(SETTLE_MS);
    const wait = await watch(app, WINDOW_S);
    writeFileSync(release, "");
    await until(() => app.script(`return document.body.textContent.includes("Build your roster")`), "the layout view", 60000);

    await firstPane(app);
    const full = await splitToPanes(app, FULL_PANES);
    await fillPanes(app, full, LINES);
    await sleep(SETTLE_MS);
    const fullMiB = residentMiB(mainWebProcess(app));

    const ids = await splitToPanes(app, IDLE_PANES);
    await sleep(SETTLE_MS);
    const focused = await app.script("return !!document.activeElement?.closest('.xterm')");
    const idle = await watch(app, WINDOW_S);

    // Twelve panes: one to maximize, eleven behind it.
    for (const id of ids.slice(HIDDEN + 1)) {
      await app.click(`[data-pane-id="${id}"] button[title="Close terminal"]`);
      await until(async () => !(await paneIds(app)).includes(id), "the pane closed");
    }
    const [front, ...behind] = ids.slice(0, HIDDEN + 1);
    const rounds = join(scratch, "rounds");
    const shownPrinting = await watchPrinting(app, behind, lines, rounds);
    for (const id of behind) await waitPrompt(app, id);

    await app.click(`[data-pane-id="${front}"] button[title="Maximize pane"]`);
    await until(async () => (await paneIds(app)).length === 1, "the pane maximized");
    await sleep(SETTLE_MS);
    const hiddenIdle = await watch(app, WINDOW_S);
    const hiddenPrinting = await watchPrinting(app, behind, lines, rounds);
    await sleep(SETTLE_MS);

    for (const id of behind) await write(app, id, "yes\r");
    const flood = await watch(app, FLOOD_S);
    await stopAll(app, behind);
    const quiet = await watch(app, QUIET_S, { within: fullMiB + 64 });

    await app.click(`[data-pane-id="${front}"] button[title="Restore pane"]`);
    for (const id of behind) await waitPrompt(app, id);

    line(`for ${WINDOW_S} s of the first open's install wait`, wait);
    line(`for ${WINDOW_S} s of ${IDLE_PANES} idle panes (${focused ? "one focused" : "none focused"})`, idle);
    const printed = (m) => `${fmt(m.kbPerS / 1024, 2)} MB/s printed in all`;
    line(`for ${WINDOW_S} s of ${HIDDEN + 1} shown panes, ${HIDDEN} printing up to 200 KB/s each (${printed(shownPrinting)})`, shownPrinting);
    line(`for ${WINDOW_S} s of ${HIDDEN} idle panes hidden behind a maximized one`, hiddenIdle);
    line(`for ${WINDOW_S} s of ${HIDDEN} hidden panes printing up to 200 KB/s each (${printed(hiddenPrinting)})`, hiddenPrinting);
    const perMB = (m) => m.core / (m.kbPerS / 1024);
    console.log(
      `web process per MB/s printed: hidden panes ${fmt(perMB(hiddenPrinting))} % of a core, shown ones ${fmt(perMB(shownPrinting))} %; ` +
        `hidden cost ${fmt(perMB(hiddenPrinting) / perMB(shownPrinting), 2)} of shown (goal 0.1)`,
    );
    console.log(`web process with ${FULL_PANES} full panes (bench/memory's figure, ${LINES} lines each): ${fmt(fullMiB)} MiB`);
    console.log(
      `web process during ${FLOOD_S} s of ${HIDDEN} hidden yes floods: ${fmt(flood.core)} % of a core, peak ${fmt(flood.peak)} MiB = ` +
        `${fmt(flood.peak / fullMiB, 2)} x the full-pane figure (goal 1.5)`,
    );
    console.log(
      `web process ${QUIET_S} s after the hidden floods: ${fmt(quiet.last)} MiB = full-pane figure ${quiet.last >= fullMiB ? "+" : ""}${fmt(quiet.last - fullMiB)} MiB ` +
        `(goal 64); within 64 MiB after ${Number.isNaN(quiet.reached) ? "more than " + QUIET_S : fmt(quiet.reached)} s`,
    );
  } finally {
    await app.stop();
  }
});
