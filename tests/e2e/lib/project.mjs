// Steps that the tests which open a project share: waiting, pressing buttons and real keys,
// reading a stored setting, fake tools first on the program's PATH, and opening a folder from the
// welcome view up to the layout view.
//
//   import { fakeTools, openProject, press, pressKeys, storedSetting, until } from "./lib/project.mjs";
//   fakeTools(binDir, { npm: "#!/bin/sh\nexit 0\n" });    // before startApp(): the program inherits PATH
//   await openProject(app, folder);                       // ends on the layout view
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { paneMounted, paneScreen } from "./screen.mjs";

// A fake `npm` keeps the open of a project from installing the project-local MCP server's
// packages over the network: it makes an empty install in the folder it runs in.
export const FAKE_NPM = "#!/bin/sh\nmkdir -p node_modules\n";

// Polls `check` (sync or async) until it gives a truthy value, which it returns.
export async function until(check, what, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) assert.fail(`timed out: ${what}`);
    await sleep(100);
  }
}

// Polls `check` until it answers `{ ok: true, ... }`, which it returns; a time-out shows the last
// answer.
export async function untilOk(check, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await check();
    if (last.ok) return last;
    if (Date.now() > deadline) assert.fail(`${what}; last seen: ${JSON.stringify(last)}`);
    await sleep(100);
  }
}

// Clicks the enabled button whose text, title or accessible name is `label`, or whose text
// contains it when `partly` is set.
export async function press(app, label, { partly = false } = {}) {
  const find = `[...document.querySelectorAll("button")].find((b) => !b.disabled && (
      b.textContent.trim() === arguments[0] || b.title === arguments[0] || b.getAttribute("aria-label") === arguments[0] ||
      (arguments[1] && b.textContent.includes(arguments[0]))))`;
  await until(() => app.script(`return !!${find}`, label, partly), `a button "${label}"`);
  await app.script(`${find}.click()`, label, partly);
}

// Real key presses into whatever has the focus: the keys go down in order and come up in reverse.
export async function pressKeys(app, ...keys) {
  const actions = [
    ...keys.map((value) => ({ type: "keyDown", value })),
    ...[...keys].reverse().map((value) => ({ type: "keyUp", value })),
  ];
  await app.driver.session("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  await app.driver.session("DELETE", "/actions");
}

// Real key presses of a text, one key after the other, into whatever has the focus.
export async function typeKeys(app, text) {
  const actions = [...text].flatMap((value) => [
    { type: "keyDown", value },
    { type: "keyUp", value },
  ]);
  await app.driver.session("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  await app.driver.session("DELETE", "/actions");
}

// The stored JSON text of a settings key ("" when there is none yet). The program may be
// writing: the read waits for its lock instead of failing.
export function storedSetting(app, key) {
  const file = join(app.dataDir, "dev.quillmoor.app", "quillmoor.sqlite");
  try {
    return execFileSync("sqlite3", ["-cmd", ".timeout 5000", file, `SELECT valueJson FROM settings WHERE key = '${key}'`], {
      encoding: "utf8",
      stdio: ["ignore", "pipe", "pipe"],
    }).trim();
  } catch {
    return "";
  }
}

// Writes each program into `binDir` and puts that folder first on PATH. The program inherits the
// test's environment through the WebDriver process, so call this before starting it.
export function fakeTools(binDir, programs) {
  mkdirSync(binDir, { recursive: true });
  for (const [name, text] of Object.entries(programs)) {
    const path = join(binDir, name);
    writeFileSync(path, text);
    chmodSync(path, 0o755);
  }
  process.env.PATH = `${binDir}:${process.env.PATH}`;
}

const hasText = (text) => `return document.body.textContent.includes(${JSON.stringify(text)})`;

// From the welcome view: the typed folder is opened and the view moves on to the layout view.
// An open that fails stays on the open view with an alert, which fails the test with its text.
export async function openProject(app, folder, { timeoutMs = 60000 } = {}) {
  await until(() => app.script(hasText("Choose how you want to work.")), "the welcome view");
  await press(app, "Wendlow", { partly: true });
  await until(() => app.script(hasText("Add a project to Wendlow.")), "the open view");
  await app.type('input[aria-label="Project folder"]', folder);
  await press(app, "Scan and continue");
  await until(
    () => app.script(`return document.body.textContent.includes("Build your roster") || !!document.querySelector('[role="alert"]')`),
    "the layout view",
    timeoutMs,
  );
  const alert = await app.script(`return document.querySelector('[role="alert"]')?.textContent ?? null`);
  assert.equal(alert, null, `the open failed: ${alert}`);
}

// Shows the terminal view and waits for the pane's view in it.
export async function showTerminalView(app, paneId) {
  await press(app, "Navigate");
  await press(app, "Terminal⌘1");
  await until(() => paneMounted(app, paneId), "the pane's view");
}

// Waits for a shell's prompt on the pane's screen.
export async function shellPrompt(app, paneId) {
  await until(async () => (await paneScreen(app, paneId)).some((row) => /[#$] ?$/.test(row)), "the shell's prompt");
}

// From the layout view of an open project: the first pane of the terminal view, made with "New
// terminal"; gives its id once its shell prompts.
export async function firstPane(app) {
  await press(app, "Navigate");
  await press(app, "Terminal⌘1");
  await press(app, "New terminal");
  const paneId = await until(() => app.script("return document.querySelector('[data-pane-id]')?.dataset.paneId"), "the pane");
  await shellPrompt(app, paneId);
  return paneId;
}
