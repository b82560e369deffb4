// Runs a program several times and measures: process start to the first paint of the React root
// (the probe script reports it to a listener here) and the resident memory of the program with
// all its descendants a few seconds later.
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

const [program, bare, dist, probeTemplate, runsText, tmp] = process.argv.slice(2);
const runs = Number(runsText);
const SETTLE_MS = 3000;

function processTable() {
  const table = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      const rss = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${entry}/status`, "utf8"));
      table.set(Number(entry), { ppid, rssKiB: rss ? Number(rss[1]) : 0 });
    } catch {
      // ended meanwhile
    }
  }
  return table;
}

function descendants(rootPid) {
  const table = processTable();
  const tree = new Set([rootPid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, p] of table) {
      if (!tree.has(pid) && tree.has(p.ppid)) {
        tree.add(pid);
        grew = true;
      }
    }
  }
  const rssKiB = [...tree].reduce((sum, pid) => sum + (table.get(pid)?.rssKiB ?? 0), 0);
  return { pids: [...tree], rssKiB };
}

// The page's report of its first paint arrives here.
let onReport = () => {};
const listener = createServer((req, res) => {
  const t = Number(new URL(req.url, "http://127.0.0.1").searchParams.get("t"));
  res.end();
  onReport(t);
});
await new Promise((resolve) => listener.listen(0, "127.0.0.1", resolve));
const probe = join(tmp, "probe.js");
writeFileSync(
  probe,
  readFileSync(probeTemplate, "utf8").replaceAll("__QM_REPORT_URL__", `http://127.0.0.1:${listener.address().port}/paint`),
);

async function once(command, args, env) {
  const started = performance.timeOrigin + performance.now();
  const child = spawn(command, args, { env: { ...process.env, ...env }, detached: true, stdio: "ignore" });
  const painted = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no first paint from ${command}`)), 30000);
    onReport = (t) => {
      clearTimeout(timer);
      resolve(t);
    };
    child.once("exit", () => reject(new Error(`${command} ended before its first paint`)));
  });
  try {
    const paintedAt = await painted;
    await sleep(SETTLE_MS);
    const { pids, rssKiB } = descendants(child.pid);
    return { ms: paintedAt - started, rssMiB: rssKiB / 1024, pids };
  } finally {
    const { pids } = descendants(child.pid);
    try {
      process.kill(-child.pid, "SIGTERM");
    } catch {}
    await Promise.race([new Promise((r) => child.once("exit", r)), sleep(3000)]);
    await sleep(300);
    for (const pid of pids) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {}
    }
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function series(name, command, args, envFor) {
  const results = [];
  for (let i = 0; i < runs; i++) results.push(await once(command, args, envFor(i)));
  const ms = median(results.map((r) => r.ms));
  const rss = median(results.map((r) => r.rssMiB));
  console.log(
    `${name}: first paint of the React root, median ${ms.toFixed(0)} ms ` +
      `(runs: ${results.map((r) => r.ms.toFixed(0)).join(", ")}); ` +
      `resident memory with its web processes, median ${rss.toFixed(1)} MiB (${results[0].pids.length} processes)`,
  );
  return { ms, rss };
}

const app = await series("quillmoor", program, [], () => ({
  QM_FIRST_PAINT_PROBE: probe,
  XDG_DATA_HOME: mkdtempSync(join(tmp, "data-")),
}));
const plain = await series("bare WebKitGTK window", bare, [dist, probe], () => ({
  XDG_DATA_HOME: mkdtempSync(join(tmp, "bare-")),
}));
console.log(`ratio quillmoor / bare: start-up ${(app.ms / plain.ms).toFixed(2)}, memory ${(app.rss / plain.rss).toFixed(2)}`);
listener.close();
