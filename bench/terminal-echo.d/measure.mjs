// The figures of bench/terminal-echo, in one run of the real program (see that script).
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { appWithOnePane, paneIds, runInPage, until, waitPrompt, write } from "../lib/panes.mjs";
import { fmt } from "../lib/webproc.mjs";

const SAMPLES = Number(process.env.QM_BENCH_SAMPLES ?? 40);
const FLOODS = [0, 1, 4, 8];

// Page side: types each token into the pane as a key would (through the terminal service's write)
// and answers the milliseconds until a frame shows it at the end of one of the pane's rows.
const ECHOES = `
  const [paneId, count] = arguments;
  const { terminal, screen } = window.__QUILLMOOR_TERMINAL__;
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const times = [];
  for (let i = 0; i < count; i++) {
    const token = "k" + i + ".";
    const started = performance.now();
    await terminal.write(paneId, token);
    while (!(screen(paneId) ?? []).some((row) => row.endsWith(token))) await frame();
    times.push(performance.now() - started);
    if (i % 8 === 7) await terminal.write(paneId, "\\r");
    await new Promise((r) => setTimeout(r, 60));
  }
  return times;`;

const percentile = (xs, p) => {
  const sorted = [...xs].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
};

test("echo while other panes flood", { timeout: 3_600_000 }, async () => {
  const { app, paneId } = await appWithOnePane("echo");
  try {
    const others = [];
    while (others.length < Math.max(...FLOODS)) {
      const known = await paneIds(app);
      await app.click(`[data-pane-id="${known.at(-1)}"] button[title="Split right"]`);
      const added = await until(async () => (await paneIds(app)).find((id) => !known.includes(id)), "the new pane");
      await waitPrompt(app, added);
      others.push(added);
    }
    await write(app, paneId, "cat > /dev/null\r");
    await sleep(500);
    for (const floods of FLOODS) {
      const flooding = others.slice(0, floods);
      for (const id of flooding) await write(app, id, "yes\r");
      await sleep(2000);
      const times = await runInPage(app, ECHOES, paneId, SAMPLES);
      for (const id of flooding) await write(app, id, "\u0003");
      for (const id of flooding) await waitPrompt(app, id);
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
