// The figures of bench/terminal-echo, in one run of the real program (see that script).
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { otherPanes, PAGE_ECHOES, percentile, whileFlooding } from "../lib/echoes.mjs";
import { appWithOnePane, runInPage, write } from "../lib/panes.mjs";
import { fmt } from "../lib/webproc.mjs";

const SAMPLES = Number(process.env.QM_BENCH_SAMPLES ?? 40);
const FLOODS = [0, 1, 4, 8];

test("echo while other panes flood", { timeout: 3_600_000 }, async () => {
  const { app, paneId } = await appWithOnePane("echo");
  try {
    const others = await otherPanes(app, Math.max(...FLOODS));
    await write(app, paneId, "cat > /dev/null\r");
    await sleep(500);
    for (const floods of FLOODS) {
      const times = await whileFlooding(app, others.slice(0, floods), () => runInPage(app, PAGE_ECHOES, paneId, SAMPLES));
      console.log(
        `echo with ${floods} other panes flooding: median ${fmt(percentile(times, 0.5), 0)} ms, ` +
          `p90 ${fmt(percentile(times, 0.9), 0)} ms, most ${fmt(Math.max(...times), 0)} ms (${times.length} keys)`,
      );
      await sleep(1000);
    }
  } finally {
    await app.stop();
  }
});
