// A process with all its descendants, read from /proc: their ids, resident memory and processor time.
import { readdirSync, readFileSync } from "node:fs";

export const TICKS_PER_SECOND = 100; // USER_HZ on Linux

// One process's parent, processor time in clock ticks and resident memory; throws once it is gone.
export function processUsage(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const rss = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return { ppid: Number(fields[1]), cpuTicks: Number(fields[11]) + Number(fields[12]), rssKiB: rss ? Number(rss[1]) : 0 };
}

function processTable() {
  const table = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      table.set(Number(entry), processUsage(entry));
    } catch {
      // ended meanwhile
    }
  }
  return table;
}

export function processTree(rootPid) {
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
  const sum = (key) => [...tree].reduce((total, pid) => total + (table.get(pid)?.[key] ?? 0), 0);
  return { pids: [...tree], rssMiB: sum("rssKiB") / 1024, cpuMs: (sum("cpuTicks") * 1000) / TICKS_PER_SECOND };
}
