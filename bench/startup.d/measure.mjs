// Runs a program several times and measures: process start to the first paint of the React root
// (the probe script reports it), the processor time that the program and its descendants spent
// until then (what the time would be on an idle machine, roughly), and the resident memory of the
// program with all its descendants a few seconds later.
import { mkdtempSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { paintListener } from "../lib/firstpaint.mjs";
import { processTree } from "../lib/proctree.mjs";

const [program, bare, dist, runsText, tmp] = process.argv.slice(2);
const runs = Number(runsText);
const SETTLE_MS = 3000;
const listener = await paintListener(tmp);

async function once(command, args, env) {
  const run = await listener.start(command, args, env);
  try {
    await sleep(SETTLE_MS);
    const { pids, rssMiB } = processTree(run.pid);
    return { ms: run.ms, cpuMs: run.cpuMs, rssMiB, pids };
  } finally {
    await run.stop();
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

function summary(name, results) {
  const ms = median(results.map((r) => r.ms));
  const cpu = median(results.map((r) => r.cpuMs));
  const rss = median(results.map((r) => r.rssMiB));
  console.log(
    `${name}: first paint of the React root, median ${ms.toFixed(0)} ms ` +
      `(runs: ${results.map((r) => r.ms.toFixed(0)).join(", ")}); ` +
      `processor time until then, median ${cpu.toFixed(0)} ms; ` +
      `resident memory with its web processes, median ${rss.toFixed(1)} MiB (${results[0].pids.length} processes)`,
  );
  return { ms, cpu, rss };
}

const runApp = () => once(program, [], { QM_FIRST_PAINT_PROBE: listener.probe, XDG_DATA_HOME: mkdtempSync(join(tmp, "data-")) });
const runBare = () => once(bare, [dist, listener.probe], { XDG_DATA_HOME: mkdtempSync(join(tmp, "bare-")) });

// One start of each that is not counted fills the caches they share (the shader cache among
// them), as a user's earlier starts would; then the two take turns, so a change of the machine's
// load falls on both alike.
console.log(`load average before: ${load()}`);
await runApp();
await runBare();
const appRuns = [];
const bareRuns = [];
for (let i = 0; i < runs; i++) {
  appRuns.push(await runApp());
  bareRuns.push(await runBare());
}
const app = summary("quillmoor", appRuns);
const plain = summary("bare WebKitGTK window", bareRuns);
console.log(`load average after: ${load()}`);
console.log(
  `ratio quillmoor / bare: start-up ${(app.ms / plain.ms).toFixed(2)}, ` +
    `processor time ${(app.cpu / plain.cpu).toFixed(2)}, memory ${(app.rss / plain.rss).toFixed(2)}`,
);
listener.close();
