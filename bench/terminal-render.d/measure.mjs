// The figures of bench/terminal-render, in one run of the real program (see that script).
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { appWithOnePane, runInPage, screen, until, waitPrompt, write } from "../lib/panes.mjs";
import { fmt, median, webProcesses } from "../lib/webproc.mjs";

const MEGABYTES = Number(process.env.QM_BENCH_MB ?? 50);
const RUNS = Number(process.env.QM_BENCH_RUNS ?? 3);
const LINE = "quillmoor render 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const BYTES = MEGABYTES * 1_000_000;

// Page side: a pane's rows from its emulator's buffer (from the DOM rows in builds before the hook).
const ROWS = `const ROWS = (paneId) => window.__QUILLMOOR_TERMINAL__.screen
  ? window.__QUILLMOOR_TERMINAL__.screen(paneId) ?? []
  : [...document.querySelectorAll('[data-pane-id="' + paneId + '"] .xterm-rows > div')].map((row) => row.textContent);`;

// Page side: resolves with the milliseconds until a row of the pane shows the marker.
const UNTIL_SHOWN = `${ROWS}
  const [paneId, input, marker] = arguments;
  const rows = () => ROWS(paneId);
  const started = performance.now();
  await window.__QUILLMOOR__.invoke('write_to_process', { paneId, input });
  for (;;) {
    await new Promise((r) => requestAnimationFrame(r));
    if (rows().some((row) => row.includes(marker))) return performance.now() - started;
  }`;

// Page side: the same bytes as the pane receives (the terminal turns "\\n" into "\\r\\n") written
// into an emulator that no pane feeds, drawn over the pane at its size.
const CEILING = `
  const [line, bytes, paneId, cols, rows] = arguments;
  const measure = window.__QUILLMOOR_EMULATOR_BENCH__;
  if (!measure) return null;
  const text = (line + "\\r\\n").repeat(Math.ceil(bytes / (line.length + 1))).slice(0, bytes);
  // Builds before the fair ceiling took the size and answered milliseconds, drawing off-screen.
  if (measure.length === 3) return { ms: await measure(text, cols, rows), cols, rows };
  return await measure(text, paneId);`;

// Page side: milliseconds from Ctrl+C until the rows last changed (watched for quietMs after).
const UNTIL_QUIET = `${ROWS}
  const [paneId, quietMs] = arguments;
  const rows = () => ROWS(paneId).join("\\n");
  const started = performance.now();
  await window.__QUILLMOOR__.invoke('write_to_process', { paneId, input: "\\u0003" });
  let last = rows();
  let changed = performance.now();
  while (performance.now() - changed < quietMs) {
    await new Promise((r) => requestAnimationFrame(r));
    const now = rows();
    if (now !== last) {
      last = now;
      changed = performance.now();
    }
  }
  return changed - started;`;

test("terminal rendering", { timeout: 3_600_000 }, async () => {
  const { app, paneId } = await appWithOnePane("render");
  try {
    // The pane's size, as its shell sees it once the pane has fitted its view: asked until two
    // answers a second apart agree (the first can come before the first fit).
    let sizeRow = "";
    for (let asked = 0; ; asked++) {
      await write(app, paneId, "stty size\r");
      const answer = await until(async () => (await screen(app, paneId)).filter((row) => /^\d+ \d+$/.test(row))[asked], "stty size");
      if (answer === sizeRow) break;
      sizeRow = answer;
      await sleep(1000);
    }
    const [rows, cols] = sizeRow.split(" ").map(Number);
    const results = [];
    for (let run = 0; run < RUNS; run++) {
      await sleep(2000);
      const web = webProcesses(app.tag)[0];
      const marker = `render-end-${run}-${Date.now() % 100000}`;
      // The marker is printed by the shell, so the typed line itself never shows it.
      const [head, tail] = [marker.slice(0, 7), marker.slice(7)];
      const command = `yes '${LINE}' | head -c ${BYTES}; echo; echo ${head}""${tail}\r`;
      const paneMs = await runInPage(app, UNTIL_SHOWN, paneId, command, marker);
      const peak = webProcesses(app.tag).find((p) => p.pid === web.pid);
      await waitPrompt(app, paneId);
      // The emulator's ceiling, after the pane has drawn, in the same page, over the pane.
      const ceiling = await runInPage(app, CEILING, LINE, BYTES, paneId, cols, rows);
      const ceilingMs = ceiling?.ms ?? null;
      if (ceiling && (ceiling.cols !== cols || ceiling.rows !== rows)) {
        console.log(`ceiling emulator is ${ceiling.cols}x${ceiling.rows}, the pane ${cols}x${rows}`);
      }
      results.push({ paneMs, ceilingMs, growthMiB: peak.peakMiB - web.rssMiB, baseMiB: web.rssMiB });
      console.log(
        `run ${run + 1}: pane ${fmt(BYTES / 1e6 / (paneMs / 1000))} MB/s (${fmt(paneMs / 1000)} s), ` +
          `emulator alone ${ceilingMs == null ? "n/a" : fmt(BYTES / 1e6 / (ceilingMs / 1000)) + " MB/s"} (${cols}x${rows}), ` +
          `web process ${fmt(web.rssMiB)} MiB before, peak ${fmt(peak.peakMiB)} MiB`,
      );
    }

    // Ctrl+C during a flood of yes: until the screen is quiet.
    const quiet = [];
    for (let run = 0; run < RUNS; run++) {
      await write(app, paneId, "yes\r");
      await sleep(3000);
      quiet.push(await runInPage(app, UNTIL_QUIET, paneId, 1500));
      await waitPrompt(app, paneId);
    }

    const paneMs = median(results.map((r) => r.paneMs));
    const ceilings = results.map((r) => r.ceilingMs).filter((x) => x != null);
    const ceilingMs = ceilings.length ? median(ceilings) : NaN;
    console.log(`pane of ${MEGABYTES} MB, median of ${RUNS}: ${fmt(BYTES / 1e6 / (paneMs / 1000))} MB/s until the end marker shows`);
    console.log(`emulator alone, same bytes, same page: ${fmt(BYTES / 1e6 / (ceilingMs / 1000))} MB/s`);
    console.log(`ratio pane / emulator: ${fmt(ceilingMs / paneMs, 2)}`);
    console.log(`web process peak growth during the flood, median: ${fmt(median(results.map((r) => r.growthMiB)))} MiB`);
    console.log(`Ctrl+C during a yes flood to a quiet screen, median: ${fmt(median(quiet), 0)} ms (runs: ${quiet.map((x) => fmt(x, 0)).join(", ")})`);
  } finally {
    await app.stop();
  }
});
