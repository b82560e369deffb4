// Starting a program whose page reports its first paint (bench/startup.d/first_paint_probe.js,
// given to the page by the caller) to a listener here, and ending it with all its processes.
import { spawn } from "node:child_process";
import { openSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { processTree } from "./proctree.mjs";

const PROBE_TEMPLATE = new URL("../startup.d/first_paint_probe.js", import.meta.url);

// The listener and the probe script that reports to it, written into `tmp`.
export async function paintListener(tmp) {
  let onReport = () => {};
  const server = createServer((req, res) => {
    const t = Number(new URL(req.url, "http://127.0.0.1").searchParams.get("t"));
    res.end();
    onReport(t);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const probe = join(tmp, "probe.js");
  const url = `http://127.0.0.1:${server.address().port}/paint`;
  writeFileSync(probe, readFileSync(PROBE_TEMPLATE, "utf8").replaceAll("__QM_REPORT_URL__", url));

  // Starts the program; resolves once its page has painted, with the time from the start, the
  // processor time of the program and its descendants until then, and a stop function.
  async function start(command, args, env) {
    const started = performance.timeOrigin + performance.now();
    const errors = join(tmp, "stderr.txt");
    const child = spawn(command, args, {
      env: { ...process.env, ...env },
      detached: true,
      stdio: ["ignore", "ignore", openSync(errors, "w")],
    });
    const stop = async () => {
      const { pids } = processTree(child.pid);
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
    };
    const failed = (why) => new Error(`${command} ${why}; its standard error:\n${readFileSync(errors, "utf8").slice(-2000)}`);
    try {
      return await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(failed("painted nothing within 30 s")), 30000);
        onReport = (t) => {
          clearTimeout(timer);
          resolve({ ms: t - started, cpuMs: processTree(child.pid).cpuMs, pid: child.pid, stop });
        };
        child.once("exit", () => reject(failed("ended before its first paint")));
      });
    } catch (error) {
      await stop();
      throw error;
    }
  }
  return { probe, start, close: () => server.close() };
}
