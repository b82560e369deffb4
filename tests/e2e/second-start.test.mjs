// One program per data folder: a second start of the windowed program shows the running one's
// window and ends, leaving the folder to it.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startApp } from "./lib/app.mjs";

const WAIT_MS = 60000;

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

// The program started once more on the running one's data folder: its exit code and what it
// printed, or a failure when it has not ended within the bound (it is ended then).
function start_again() {
  const child = spawn(join(process.env.QM_E2E_BUILD, "quillmoor"), [], {
    // The running program's tag: stop() ends whatever this start leaves behind.
    env: { ...process.env, XDG_DATA_HOME: app.dataDir, QM_E2E_TAG: app.tag },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  for (const stream of [child.stdout, child.stderr]) stream.on("data", (chunk) => (output += chunk));
  return new Promise((resolve, reject) => {
    const bound = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`the second start was still running after ${WAIT_MS} ms:\n${output}`));
    }, WAIT_MS);
    child.on("exit", (code) => {
      clearTimeout(bound);
      resolve({ code, output });
    });
  });
}

const visibility = () => app.script("return document.visibilityState");

test("a second start shows the running program's window and ends", async () => {
  const running = app.programPid();
  await app.script("window.__QUILLMOOR__.window.minimize(); return null").catch(() => {});
  await app.poll(visibility, (state) => state === "hidden", "the page hidden by the minimize", WAIT_MS);

  const second = await start_again();
  assert.equal(second.code, 0, second.output);
  await app.poll(visibility, (state) => state === "visible", "the running program's window shown", WAIT_MS);
  assert.equal(app.programPid(), running);
  // The running program goes on serving its page.
  assert.equal(await app.evaluate("return (await window.__QUILLMOOR__.invoke('get_settings')) !== null"), true);
});
