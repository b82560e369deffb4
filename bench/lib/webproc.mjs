// Resident memory of the program's processes, found by the tag that tests/e2e/lib/app.mjs puts
// into the environment of everything it starts.
import { readdirSync, readFileSync, readlinkSync } from "node:fs";
import { basename } from "node:path";

function taggedProcesses(tag, wanted) {
  const needle = `QM_E2E_TAG=${tag}`;
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!wanted(basename(readlinkSync(`/proc/${entry}/exe`)))) continue;
      if (!readFileSync(`/proc/${entry}/environ`, "latin1").split("\0").includes(needle)) continue;
      const status = readFileSync(`/proc/${entry}/status`, "utf8");
      const kib = (name) => Number(new RegExp(`${name}:\\s+(\\d+) kB`).exec(status)?.[1] ?? 0);
      found.push({ pid: Number(entry), rssMiB: kib("VmRSS") / 1024, peakMiB: kib("VmHWM") / 1024 });
    } catch {
      // gone, or not ours
    }
  }
  return found.sort((a, b) => b.rssMiB - a.rssMiB);
}

export const webProcesses = (tag) => taggedProcesses(tag, (exe) => exe === "WebKitWebProcess");

export const backEndProcesses = (tag) => taggedProcesses(tag, (exe) => exe === "quillmoor");

// The program itself with its web and network processes: what a user runs, without the WebDriver
// that the benchmark drives it with and without the programs of its panes.
export const programProcesses = (tag) =>
  taggedProcesses(tag, (exe) => exe === "quillmoor" || (exe.startsWith("WebKit") && exe !== "WebKitWebDriver"));

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

export const fmt = (x, digits = 1) => (Number.isFinite(x) ? x.toFixed(digits) : "n/a");
