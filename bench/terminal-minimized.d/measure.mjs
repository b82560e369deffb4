// The figures of bench/terminal-minimized, in one run of the real program (see that script).
import { execFileSync } from "node:child_process";
import { readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { appWithOnePane, screen, until, waitPrompt, write } from "../lib/panes.mjs";
import { fmt, median } from "../lib/webproc.mjs";

const MEGABYTES = Number(process.env.QM_BENCH_MB ?? 20);
const RUNS = Number(process.env.QM_BENCH_RUNS ?? 3);
const BYTES = MEGABYTES * 1_000_000;

const readSeconds = (file) => {
  try {
    return Number(readFileSync(file, "utf8").trim()) || null;
  } catch {
    return null;
  }
};

test("a flood shown and minimized", { timeout: 3_600_000 }, async () => {
  const { app, paneId, scratch } = await appWithOnePane("minimized");
  const found = (await app.windows()).find((w) => w.title === "Quillmoor" && w.mapped);
  const started = join(scratch, "started");
  const ended = join(scratch, "ended");
  // One line of BYTES characters, timed by the program itself: the page's clock stops with its frames.
  const flood = async () => {
    rmSync(started, { force: true });
    rmSync(ended, { force: true });
    await write(app, paneId, `date +%s.%N > ${started}; head -c ${BYTES} /dev/zero | tr '\\0' x; date +%s.%N > ${ended}; echo\r`);
    const end = await until(() => readSeconds(ended), "the end of the flood", 1_800_000);
    return end - readSeconds(started);
  };
  const hidden = () => app.script("return document.visibilityState");
  try {
    const shown = [];
    const minimized = [];
    for (let run = 0; run < RUNS; run++) {
      await sleep(1000);
      shown.push(await flood());
      await waitPrompt(app, paneId);
      await write(app, paneId, "clear\r");
      await app.script("window.__QUILLMOOR__.window.minimize(); return null").catch(() => {});
      await until(async () => (await hidden()) === "hidden", "the page hidden by the minimize", 10000).catch(() => {});
      const state = await hidden();
      minimized.push(await flood());
      execFileSync("xdotool", ["windowactivate", found.id]);
      await until(async () => (await hidden()) === "visible", "the page shown again", 20000);
      await until(async () => (await screen(app, paneId)).some((row) => /[#$] ?$/.test(row)), "the prompt after the minimized flood", 60000);
      console.log(`run ${run + 1}: flood shown ${fmt(shown.at(-1))} s, minimized ${fmt(minimized.at(-1))} s (page ${state} while minimized)`);
    }
    const a = median(shown);
    const b = median(minimized);
    console.log(`flood of ${MEGABYTES} MB on one line, median of ${RUNS}: shown ${fmt(a)} s, minimized ${fmt(b)} s`);
    console.log(`ratio minimized / shown: ${fmt(b / a, 2)}`);
  } finally {
    await app.stop();
  }
});
