// The figures of bench/memory, in one run of the real program (see that script).
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { paintListener } from "../lib/firstpaint.mjs";
import { appWithOnePane, fillPanes, splitToPanes } from "../lib/panes.mjs";
import { processTree } from "../lib/proctree.mjs";
import { fmt, programProcesses, webProcesses } from "../lib/webproc.mjs";

const PANES = 8;
const LINES = 10_000;
const SETTLE_MS = Number(process.env.QM_BENCH_SETTLE_MS ?? 5000);

async function settled(app) {
  await sleep(SETTLE_MS);
  const web = webProcesses(app.tag);
  return { main: web[0]?.rssMiB ?? NaN, all: web.reduce((sum, p) => sum + p.rssMiB, 0), each: web.map((p) => fmt(p.rssMiB)) };
}

// The bare WebKitGTK window of bench/startup with all its processes, settled after its first paint.
async function bareWindowMiB() {
  const tmp = mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "bare-"));
  const listener = await paintListener(tmp);
  try {
    const run = await listener.start(process.env.QM_BENCH_BARE, [process.env.QM_BENCH_DIST, listener.probe], {
      XDG_DATA_HOME: join(tmp, "data"),
    });
    try {
      await sleep(SETTLE_MS);
      return processTree(run.pid).rssMiB;
    } finally {
      await run.stop();
    }
  } finally {
    listener.close();
  }
}

test("pane memory", { timeout: 1_800_000 }, async () => {
  const { app, paneId } = await appWithOnePane("memory");
  try {
    const one = await settled(app);
    const program = programProcesses(app.tag).reduce((sum, p) => sum + p.rssMiB, 0);
    const ids = await splitToPanes(app, PANES);
    const eight = await settled(app);

    await fillPanes(app, ids, LINES);
    const printed = await settled(app);

    const bare = await bareWindowMiB();
    console.log(`web processes with 1 idle pane: ${fmt(one.all)} MiB (each: ${one.each.join(", ")})`);
    console.log(
      `program with its web processes, one project and one pane: ${fmt(program)} MiB; ` +
        `bare WebKitGTK window: ${fmt(bare)} MiB; ratio ${fmt(program / bare, 2)}`,
    );
    console.log(`web processes with ${PANES} idle panes: ${fmt(eight.all)} MiB (each: ${eight.each.join(", ")})`);
    const idle = (eight.main - one.main) / (PANES - 1);
    const lines = (printed.main - eight.main) / PANES;
    console.log(`each further idle pane: ${fmt(idle)} MiB`);
    console.log(`after ${LINES} lines in each pane: ${fmt(printed.all)} MiB; each pane: ${fmt(idle)} idle + ${fmt(lines)} for its lines = ${fmt(idle + lines)} MiB`);
    void paneId;
  } finally {
    await app.stop();
  }
});
