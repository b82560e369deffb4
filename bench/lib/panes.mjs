// Opening a project with one terminal pane in the real program, and reading or feeding a pane
// through the page, for the benchmarks that run under tests/e2e/run.
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startApp } from "../../tests/e2e/lib/app.mjs";
import { FAKE_NPM, fakeTools, openProject, press, until } from "../../tests/e2e/lib/project.mjs";
import { paneScreen } from "../../tests/e2e/lib/screen.mjs";

export { press, until };

export async function appWithOnePane(name) {
  const scratch = mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), `${name}-`));
  const projectDir = join(scratch, name);
  mkdirSync(projectDir);
  writeFileSync(join(projectDir, "package.json"), JSON.stringify({ name }));
  fakeTools(join(scratch, "bin"), { npm: FAKE_NPM });
  process.env.SHELL = "/bin/sh";
  const app = await startApp();
  await openProject(app, projectDir);
  await press(app, "Navigate");
  await press(app, "Terminal⌘1");
  await press(app, "New terminal");
  const paneId = await until(() => app.script("return document.querySelector('[data-pane-id]')?.dataset.paneId"), "the pane");
  await waitPrompt(app, paneId);
  return { app, paneId, scratch };
}

export const paneIds = (app) => app.script("return [...document.querySelectorAll('[data-pane-id]')].map((p) => p.dataset.paneId)");

// From the emulator's buffer; from the DOM rows in builds before the page's screen hook.
export async function screen(app, paneId) {
  if (await app.script("return !!window.__QUILLMOOR_TERMINAL__?.screen")) return paneScreen(app, paneId);
  const rows = await app.script(
    `return [...document.querySelectorAll('[data-pane-id="' + arguments[0] + '"] .xterm-rows > div')].map((row) => row.textContent)`,
    paneId,
  );
  return (rows ?? []).map((row) => row.replace(/\u00a0/g, " ").trimEnd());
}

export const waitPrompt = (app, paneId) =>
  until(async () => (await screen(app, paneId)).some((row) => /[#$] ?$/.test(row)), "the shell's prompt", 30000);

// Splits the open pane until the workspace has `count` panes, each at its shell's prompt.
export async function splitToPanes(app, count) {
  while ((await paneIds(app)).length < count) {
    const before = (await paneIds(app)).length;
    await press(app, "Split right");
    await until(async () => (await paneIds(app)).length > before, "one more pane");
  }
  const ids = await paneIds(app);
  for (const id of ids) await waitPrompt(app, id);
  return ids;
}

// Has every pane print `lines` lines of text (as bench/memory's full panes) and waits for the end.
export async function fillPanes(app, ids, lines) {
  for (const id of ids) await write(app, id, `yes 'memory bench line 0123456789 abcdefghijklmnopqrstuvwxyz' | head -n ${lines}; echo mem""-done\r`);
  for (const id of ids) await until(async () => (await screen(app, id)).includes("mem-done"), "the lines of every pane", 120000);
}

// Types input into the pane through the page's own bridge.
export const write = (app, paneId, input) =>
  app.evaluate("await window.__QUILLMOOR__.invoke('write_to_process', { paneId: arguments[0], input: arguments[1] })", paneId, input);

// Runs an async page-side body that may take longer than a WebDriver script may: started in the
// page, its answer is polled for.
export async function runInPage(app, body, ...args) {
  const key = `__bench_${Date.now()}_${Math.random().toString(36).slice(2)}`;
  await app.script(
    `const key = arguments[0]; const args = arguments[1];
     window[key] = null;
     (async function () { ${body} }).apply(null, args).then((value) => { window[key] = { value }; }, (error) => { window[key] = { error: String(error) }; });`,
    key,
    args,
  );
  for (;;) {
    await sleep(200);
    const done = await app.script("return window[arguments[0]]", key);
    if (!done) continue;
    await app.script("delete window[arguments[0]]", key);
    if ("error" in done) throw new Error(done.error);
    return done.value;
  }
}
