// The figures of bench/terminal-soak, in one run of the real program (see that script).
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { appWithOnePane, fillPanes, splitToPanes, waitPrompt, write } from "../lib/panes.mjs";
import { backEndProcesses, fmt, webProcesses } from "../lib/webproc.mjs";

const PANES = 8;
const LINES = 10_000;
const MINUTES = Number(process.env.QM_BENCH_MINUTES ?? 5);
const QUIET_S = 60;
const SETTLE_MS = Number(process.env.QM_BENCH_SETTLE_MS ?? 5000);
const SAMPLE_MS = 500;

// The main window's web process (the only one this benchmark's program has) and the back-end.
function sizes(app) {
  return { web: webProcesses(app.tag)[0]?.rssMiB ?? NaN, backEnd: backEndProcesses(app.tag)[0]?.rssMiB ?? NaN };
}

// Samples the sizes every SAMPLE_MS for `ms`: the largest and the last.
async function watch(app, ms, onSample = () => {}) {
  const started = Date.now();
  let peak = { web: 0, backEnd: 0 };
  let last = sizes(app);
  while (Date.now() - started < ms) {
    await sleep(SAMPLE_MS);
    last = sizes(app);
    peak = { web: Math.max(peak.web, last.web), backEnd: Math.max(peak.backEnd, last.backEnd) };
    onSample(last, Date.now() - started);
  }
  return { peak, last };
}

test("web process over a long flood", { timeout: 3_600_000 }, async () => {
  const { app } = await appWithOnePane("soak");
  try {
    const ids = await splitToPanes(app, PANES);
    await sleep(SETTLE_MS);
    const idle = sizes(app);
    // bench/memory's figure for eight full panes, measured the same way in this run.
    await fillPanes(app, ids, LINES);
    await sleep(SETTLE_MS);
    const full = sizes(app);

    for (const id of ids) await write(app, id, "yes\r");
    let minute = 0;
    const flood = await watch(app, MINUTES * 60_000, (now, ms) => {
      if (ms >= (minute + 1) * 60_000) {
        minute += 1;
        console.log(`minute ${minute}: web process ${fmt(now.web)} MiB, back-end ${fmt(now.backEnd)} MiB`);
      }
    });
    const quietFrom = Date.now();
    for (const id of ids) await write(app, id, "\u0003");
    for (const id of ids) await waitPrompt(app, id);
    // Seconds of quiet until the web process is within 64 MiB of the full-pane figure.
    let back = NaN;
    const quiet = await watch(app, QUIET_S * 1000 - (Date.now() - quietFrom), (now) => {
      if (Number.isNaN(back) && now.web <= full.web + 64) back = (Date.now() - quietFrom) / 1000;
    });
    const peak = Math.max(flood.peak.web, quiet.peak.web);

    console.log(`web process with ${PANES} idle panes: ${fmt(idle.web)} MiB; back-end ${fmt(idle.backEnd)} MiB`);
    console.log(`web process before the floods, with ${PANES} full panes (bench/memory's figure, ${LINES} lines each): ${fmt(full.web)} MiB`);
    console.log(
      `web process during ${MINUTES} min of ${PANES} yes floods: peak ${fmt(peak)} MiB = ${fmt(peak / full.web, 2)} x the full-pane figure (goal 1.5); ` +
        `back-end peak ${fmt(flood.peak.backEnd)} MiB`,
    );
    console.log(
      `web process ${QUIET_S} s after the floods: ${fmt(quiet.last.web)} MiB = full-pane figure ${quiet.last.web >= full.web ? "+" : ""}${fmt(quiet.last.web - full.web)} MiB (goal 64); ` +
        `within 64 MiB after ${Number.isNaN(back) ? "more than " + QUIET_S : fmt(back)} s; back-end ${fmt(quiet.last.backEnd)} MiB`,
    );
  } finally {
    await app.stop();
  }
});
