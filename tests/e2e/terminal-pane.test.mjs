// A terminal pane in the real program: it runs a shell that answers what is typed into it, the
// shell learns the pane's new size when the window is resized, and a view that was left and
// entered again shows the same screen of the same, still running, shell.
//
// Everything is read from what the emulator shows: the rows of its screen in the page.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startApp } from "./lib/app.mjs";
import { FAKE_NPM, fakeTools, openProject, press, pressKeys, typeKeys, until } from "./lib/project.mjs";
import { paneMounted, paneScreen } from "./lib/screen.mjs";

const ENTER = "\uE007";
const CONTROL = "\uE009";
const WELCOME_LINE = "Quillmoor embedded command terminal.";
const scratch = mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "pane-"));
const projectDir = join(scratch, "quill-pane");

let app;
let paneId;
const sizeAnswers = []; // what `stty size` printed, in order

// The rows of the pane's screen as the user sees them.
const screen = () => paneScreen(app, paneId);

async function waitForRow(check, what) {
  try {
    return await until(async () => (await screen()).find(check), what);
  } catch {
    assert.fail(`timed out: ${what}; the screen:\n${(await screen()).join("\n")}`);
  }
}

// The last size the pane's fits sent its process.
const lastFit = () => app.script("return (window.__paneFits || {})[arguments[0]] || null", paneId);

// Waits until the pane's fit, other than `old` if given, has not changed for a while, and gives it.
async function settledFit(old = null) {
  let last = null;
  let since = Date.now();
  return until(async () => {
    const fit = await lastFit();
    if (old && JSON.stringify(fit) === JSON.stringify(old)) return null;
    if (JSON.stringify(fit) !== JSON.stringify(last)) {
      last = fit;
      since = Date.now();
    }
    return fit && Date.now() - since > 500 ? fit : null;
  }, "a settled fit of the pane");
}

// Focuses the pane's emulator the way a user does, by clicking into it.
async function focusPane() {
  await app.click(`[data-pane-id="${paneId}"] .xterm-screen`);
  await until(
    () => app.script(`return document.activeElement?.matches('[data-pane-id="' + arguments[0] + '"] textarea.xterm-helper-textarea')`, paneId),
    "the focused emulator",
  );
}

// Runs `stty size` in the pane and gives its answer, "ROWS COLS".
async function askSize() {
  const seen = sizeAnswers.length;
  await typeKeys(app, `stty size${ENTER}`);
  const answers = () => screen().then((rows) => rows.filter((row) => /^\d+ \d+$/.test(row)));
  await until(async () => (await answers()).length > seen, "the answer of stty size");
  const answer = (await answers()).at(-1);
  sizeAnswers.push(answer);
  return answer;
}

function mainWindow() {
  const tree = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Quillmoor$"], { encoding: "utf8" });
  const ids = tree.trim().split("\n").filter(Boolean);
  assert.equal(ids.length, 1, `one visible main window: ${ids}`);
  return ids[0];
}

before(async () => {
  mkdirSync(projectDir);
  writeFileSync(join(projectDir, "package.json"), JSON.stringify({ name: "quill-pane", scripts: { start: "node ." } }));
  fakeTools(join(scratch, "bin"), { npm: FAKE_NPM });
  // The pane runs the login shell: named here, so that no user's own shell decides the test.
  process.env.SHELL = "/bin/bash";
  app = await startApp();
  // Each size the pane's fits send its process, on the page's one road to the panes.
  await app.script(`
    window.__paneFits = {};
    const terminal = window.__QUILLMOOR_TERMINAL__.terminal;
    const resize = terminal.resize;
    terminal.resize = (paneId, cols, rows) => {
      window.__paneFits[paneId] = { cols, rows };
      return resize(paneId, cols, rows);
    };`);
});
after(async () => {
  await app?.stop();
});

test("a new terminal runs a shell that answers typed keys", async () => {
  await openProject(app, projectDir);
  // Straight to the terminal view, whose empty grid offers a new terminal.
  await press(app, "Navigate");
  await press(app, "Terminal⌘1");
  await until(() => app.script(`return document.body.textContent.includes("No terminal panes")`), "the empty grid");
  await press(app, "New terminal");

  paneId = await until(() => app.script("return document.querySelector('[data-pane-id]')?.dataset.paneId"), "the pane");
  await until(() => app.script(`return !!document.querySelector('[data-pane-id="' + arguments[0] + '"] .terminal-floating-chip')`, paneId), "the running chip");
  // A pane without stored output greets first.
  await until(async () => (await screen())[0] === WELCOME_LINE, "the greeting on the first row");
  await waitForRow((row) => /[#$] ?$/.test(row), "the shell's prompt");

  await focusPane();
  await typeKeys(app, `echo quill-$((40+2))${ENTER}`);
  // The typed line is echoed as typed; only the shell's answer is the bare text.
  await waitForRow((row) => row.endsWith("echo quill-$((40+2))"), "the typed line");
  await waitForRow((row) => row === "quill-42", "the shell's answer");
  await app.screenshot("terminal-pane-typed");
});

test("resizing the window changes the size the shell sees", async () => {
  await focusPane();
  const before = await settledFit();
  const first = await askSize();
  assert.equal(first, `${before.rows} ${before.cols}`, "the shell has the pane's fitted size");
  assert.equal((await screen()).length, before.rows, "the screen shows as many rows as the fit gave");

  // Smaller than the window's 1500x950, above its least size of 1100x720.
  execFileSync("xdotool", ["windowsize", mainWindow(), "1200", "760"]);
  await until(() => app.script("return innerWidth === 1200 && innerHeight === 760"), "the page at the new window size");
  // Under load the new fit can come well after the page has its new size.
  const after = await settledFit(before);
  assert.ok(after.cols < before.cols && after.rows < before.rows, `a smaller fit: ${JSON.stringify({ before, after })}`);

  const second = await askSize();
  assert.equal(second, `${after.rows} ${after.cols}`, "the shell has the pane's new size");
  assert.equal((await screen()).length, after.rows);
  await app.screenshot("terminal-pane-resized");
});

test("leaving the view and coming back shows the same screen of the same shell", async () => {
  await focusPane();
  await typeKeys(app, `echo "pid:$$"${ENTER}`);
  const pidRow = await waitForRow((row) => /^pid:\d+$/.test(row), "the shell's process id");
  await waitForRow((row) => /[#$] ?$/.test(row), "the prompt after it");
  const left = await screen();

  // Ctrl+, typed into the focused emulator leaves for the settings view, which holds no pane.
  await pressKeys(app, CONTROL, ",");
  await until(() => app.script(`return !!document.querySelector('nav[aria-label="Settings navigation"]')`), "the settings view");
  assert.equal(await app.script("return document.querySelectorAll('[data-pane-id]').length"), 0);

  await press(app, "Navigate");
  await press(app, "Terminal⌘1");
  await until(() => paneMounted(app, paneId), "the pane again");

  // The pane's emulator shows what the shell printed before: its answers and the sizes it
  // reported, on the screen as it was left.
  await waitForRow((row) => row === "quill-42", "the earlier answer");
  const rows = await screen();
  assert.ok(rows.includes(pidRow), "the earlier process id");
  for (const answer of sizeAnswers) assert.ok(rows.includes(answer), `the earlier size ${answer}`);
  assert.deepEqual(rows, left, "the screen as it was left");

  // The same shell, still running, takes typing again.
  await focusPane();
  await typeKeys(app, `echo "pid:$$" again${ENTER}`);
  await waitForRow((row) => row === `${pidRow} again`, "the same shell's answer");
  await app.screenshot("terminal-pane-back");
});

test("the wheel scrolls the pane back through its output and down again", async () => {
  await focusPane();
  await typeKeys(app, `seq 1 400${ENTER}`);
  await waitForRow((row) => row === "400", "the last number");
  const rect = await app.script(`
    const r = document.querySelector('[data-pane-id="' + arguments[0] + '"] .xterm-screen').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`, paneId);
  const wheel = (button) =>
    execFileSync("xdotool", ["mousemove", "--window", mainWindow(), `${rect.x}`, `${rect.y}`, "click", "--repeat", "5", "--delay", "30", button]);

  wheel("4");
  await until(async () => {
    const rows = await screen();
    return !rows.includes("400") && rows.some((row) => /^\d+$/.test(row));
  }, "earlier numbers after the wheel turned up");

  wheel("5");
  wheel("5");
  await waitForRow((row) => row === "400", "the last number after the wheel turned down");
});
