// A pane's emulator outlives its views in the real program: keys reach only the active pane
// through a maximize and a restore, a line keeps its whole width through a narrower size and
// back, and a pane that comes back while its program floods shows the program's last line at once.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startApp } from "./lib/app.mjs";
import { FAKE_NPM, fakeTools, openProject, press, typeKeys, until } from "./lib/project.mjs";
import { paneMounted, paneScreen } from "./lib/screen.mjs";

// What the flood has printed when the view is asked for: the unshown emulator is behind by then.
const FLOOD_BEFORE_RETURN_BYTES = 20_000_000;
// The most a pane that comes back during a flood may take to show its program's last line, beyond
// what coming back takes without one and what the emulator takes to draw the flood's output that
// the back-end's flow window lets through meanwhile.
const COME_BACK_LIMIT_MS = 200;
// The back-end's flow window, in output units (src/terminal/output_flow.hpp).
const FLOW_WINDOW_UNITS = 1_048_576;
const FLOOD_LINE = "flood line 0123456789 abcdefghijklmnopqrstuvwxyz";
const scratch = mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "views-"));
const projectDir = join(scratch, "quill-views");
const keyProbe = join(scratch, "keys.py");
const flooder = join(scratch, "flooder.py");

// Logs every byte it reads, in raw mode (no echo, no line editing); ends at Ctrl+C, leaving the
// terminal as it found it.
const KEY_PROBE = `import os, sys, termios, tty
saved = termios.tcgetattr(0)
tty.setraw(0)
os.write(1, ("keys-ready-" + sys.argv[2] + "\\r\\n").encode())
with open(sys.argv[1], "ab", buffering=0) as log:
    while True:
        data = os.read(0, 1024)
        if not data or b"\\x03" in data:
            break
        log.write(data)
termios.tcsetattr(0, termios.TCSADRAIN, saved)
`;

// Prints lines as fast as it can until it reads a line, then its end line; with "quiet" it only
// waits for the line. With "flood" it touches its file once it has printed FLOOD_BEFORE_RETURN_BYTES.
const FLOODER = `import os, select, sys
mode, mark = sys.argv[1], sys.argv[2]
lines = b"${FLOOD_LINE}\\n" * 80
written = 0
while True:
    ready, _, _ = select.select([0], [], [], None if mode == "quiet" else 0)
    if ready:
        os.read(0, 1024)
        break
    written += os.write(1, lines)
    if written >= ${FLOOD_BEFORE_RETURN_BYTES} and not os.path.exists(mark):
        open(mark, "w").close()
os.write(1, b"\\nflood-%d-end\\n" % (6 * 7))
`;

let app;
let left;
let right;

const run = (id, line) =>
  app.evaluate("await window.__QUILLMOOR__.invoke('write_to_process', { paneId: arguments[0], input: arguments[1] })", id, `${line}\r`);
const read = (file) => (existsSync(file) ? readFileSync(file, "latin1") : "");
const paneButton = (id, title) => `[data-pane-id="${id}"] button[title="${title}"]`;
const prompt = (id) => until(async () => (await paneScreen(app, id)).some((row) => /[#$] ?$/.test(row)), "the shell's prompt");
// The pane whose emulator has the keyboard focus, else what has it.
const focusedPane = () =>
  app.script(`const focused = document.activeElement;
    return focused?.matches("textarea.xterm-helper-textarea") ? focused.closest("[data-pane-id]")?.dataset.paneId : focused?.outerHTML.slice(0, 80) ?? null`);
// Every line of the pane's emulator, each whole however many rows it wraps over.
const paneLines = (id) => app.script("return window.__QUILLMOOR_TERMINAL__.lines(arguments[0])", id);
// The widths the pane's fits gave it, in order.
const paneWidths = (id) => app.script("return (window.__paneWidths || {})[arguments[0]] || []", id);

before(async () => {
  mkdirSync(projectDir);
  writeFileSync(join(projectDir, "package.json"), JSON.stringify({ name: "quill-views" }));
  writeFileSync(keyProbe, KEY_PROBE);
  writeFileSync(flooder, FLOODER);
  fakeTools(join(scratch, "bin"), { npm: FAKE_NPM });
  process.env.SHELL = "/bin/sh";
  app = await startApp();
  // Each width the pane's fits send its process, on the page's one road to the panes.
  await app.script(`
    window.__paneWidths = {};
    const terminal = window.__QUILLMOOR_TERMINAL__.terminal;
    const resize = terminal.resize;
    terminal.resize = (paneId, cols, rows) => {
      (window.__paneWidths[paneId] ||= []).push(cols);
      return resize(paneId, cols, rows);
    };`);
  await openProject(app, projectDir);
  await press(app, "Navigate");
  await press(app, "Terminal⌘1");
  await press(app, "New terminal");
  left = await until(() => app.script("return document.querySelector('[data-pane-id]')?.dataset.paneId"), "the first pane");
  await prompt(left);
  await app.click(paneButton(left, "Split right"));
  right = await until(
    () => app.script("return [...document.querySelectorAll('[data-pane-id]')].map((p) => p.dataset.paneId).find((id) => id !== arguments[0])", left),
    "the second pane",
  );
  await prompt(right);
});
after(async () => {
  await app?.stop();
});

test("keys typed after a maximize and after a restore reach the active pane's program only", async () => {
  const logs = { [left]: join(scratch, "left.log"), [right]: join(scratch, "right.log") };
  for (const [id, name] of [[left, "left"], [right, "right"]]) {
    await run(id, `/usr/bin/python3 ${keyProbe} ${logs[id]} ${name}`);
    await until(async () => (await paneScreen(app, id)).includes(`keys-ready-${name}`), `the ${name} probe`);
  }
  // The user is in the left pane, then maximizes the right one and types; restores it and types.
  await app.click(`[data-pane-id="${left}"] .xterm-screen`);
  await until(async () => (await focusedPane()) === left, "the focus in the left pane");
  await app.click(paneButton(right, "Maximize pane"));
  await until(async () => !(await paneMounted(app, left)), "the right pane maximized");
  await until(async () => (await focusedPane()) === right, "the focus in the maximized pane", 5000).catch(async () =>
    assert.fail(`the focus after the maximize is on ${await focusedPane()}`),
  );
  await typeKeys(app, "echo MAXTYPE ");
  await until(() => read(logs[right]) === "echo MAXTYPE ", "the maximized pane's keys");
  await app.click(paneButton(right, "Restore pane"));
  await until(() => paneMounted(app, left), "both panes again");
  await until(async () => (await focusedPane()) === right, "the focus still in the restored pane", 5000).catch(async () =>
    assert.fail(`the focus after the restore is on ${await focusedPane()}`),
  );
  await typeKeys(app, "yy");
  await until(() => read(logs[right]) === "echo MAXTYPE yy", "the restored pane's keys");
  assert.equal(read(logs[left]), "", "the other pane's program got no key");
  assert.ok(await app.script("return document.querySelector(arguments[0]).classList.contains('active')", `[data-pane-id="${right}"]`));
  for (const id of [left, right]) await run(id, "\x03");
  await prompt(left);
  await prompt(right);
});

test("a line as wide as the maximized pane comes back whole after the pane was narrower", async () => {
  const wide = 170;
  const jump = 150;
  // The rest of the line is placed by column, as full-screen programs do: written again at a
  // narrower width it would land in the wrong place.
  const line = `${"L".repeat(jump - 1)}${"R".repeat(wide - jump + 1)}`;
  await app.click(paneButton(right, "Maximize pane"));
  await until(async () => (await paneWidths(right)).at(-1) > wide, `the maximized pane wider than ${wide} columns`);
  await run(right, `clear; printf '%s\\033[${jump}G%s\\n' "$(printf 'L%.0s' $(seq ${jump - 1}))" "$(printf 'R%.0s' $(seq ${wide - jump + 1}))"`);
  await until(async () => (await paneLines(right)).includes(line), "the wide line").catch(async () =>
    assert.fail(`no wide line at ${(await paneWidths(right)).at(-1)} columns:\n${(await paneLines(right)).join("\n")}`),
  );

  // The right pane's view goes while the left one is maximized and the window narrowed, and comes
  // back in a narrow cell; then the window and the maximize bring its width back.
  await app.click(paneButton(right, "Restore pane"));
  await app.click(paneButton(left, "Maximize pane"));
  await until(async () => !(await paneMounted(app, right)), "the left pane maximized");
  const window = (await app.windows()).find((w) => w.title === "Quillmoor" && w.mapped).id;
  const size = await app.script("return [window.outerWidth, window.outerHeight]");
  execFileSync("xdotool", ["windowsize", window, "1100", "720"]);
  await until(async () => (await app.script("return window.outerWidth")) === 1100, "the window narrowed");
  await app.click(paneButton(left, "Restore pane"));
  await until(() => paneMounted(app, right), "the right pane again");
  const narrow = await until(async () => (await paneWidths(right)).find((cols) => cols < 80), "the right pane under 80 columns");
  execFileSync("xdotool", ["windowsize", window, String(size[0]), String(size[1])]);
  // The window manager applies the size when it gets to it, and the page lays out after it: the
  // maximize is clicked once the pane has grown with the window, not while its button moves.
  await until(async () => (await app.script("return window.outerWidth")) === size[0], "the window wide again");
  await until(async () => (await paneWidths(right)).at(-1) > narrow, "the right pane wider with the window");
  await app.click(paneButton(right, "Maximize pane"));
  await until(async () => (await paneWidths(right)).at(-1) > wide, "the right pane wide again").catch(async () =>
    assert.fail(`widths ${(await paneWidths(right)).join(" ")}; maximized: ${await app.script("return !!document.querySelector(arguments[0])", paneButton(right, "Restore pane"))}`),
  );
  console.log(`the pane was ${narrow} columns wide in between`);
  const lines = await paneLines(right);
  assert.ok(lines.includes(line), `the line whole after ${narrow} columns:\n${lines.filter((l) => /[LR]/.test(l)).join("\n")}`);
  await app.click(paneButton(right, "Restore pane"));
});

// Leaves the terminal view for the task board.
async function leaveForTasks(id) {
  await press(app, "Navigate");
  await press(app, "Lissendre⌘2");
  await until(async () => !(await paneMounted(app, id)), "the task board");
}

// Asks for the terminal view, types a line into the pane's program at once, and gives the
// milliseconds until the pane shows `row`.
async function comeBackMs(id, row) {
  await press(app, "Navigate");
  return app.evaluate(`
    const started = performance.now();
    [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Terminal⌘1").click();
    await window.__QUILLMOOR__.invoke("write_to_process", { paneId: arguments[0], input: "q\\r" });
    const screen = () => window.__QUILLMOOR_TERMINAL__.screen(arguments[0]) ?? [];
    while (!screen().includes(arguments[1])) {
      if (performance.now() - started > 10000) throw new Error("no last line after 10 s: " + screen().join("|"));
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
    return performance.now() - started;`, id, row);
}

test("a pane that comes back while its program floods shows the program's last line at once", async () => {
  const mark = join(scratch, "flooded");
  // What coming back costs this page on this machine when the program is quiet: the bound is on
  // top of it. The slower of two, as one come-back alone on a busy machine says little.
  const quiet = [];
  for (let i = 0; i < 2; i++) {
    await run(left, `clear; /usr/bin/python3 ${flooder} quiet ${mark}`);
    await leaveForTasks(left);
    quiet.push(await comeBackMs(left, "flood-42-end"));
    await prompt(left);
  }

  // What the emulator alone takes in this page for one flow window of the flood's lines (each a
  // line feed, 64 units, beyond its characters).
  const windowLines = Math.ceil(FLOW_WINDOW_UNITS / (FLOOD_LINE.length + 2 + 64));
  const drawn = await app.evaluate(
    "return await window.__QUILLMOOR_EMULATOR_BENCH__(arguments[0].repeat(arguments[1]), arguments[2])",
    `${FLOOD_LINE}\r\n`,
    windowLines,
    left,
  );
  const bound = Math.max(...quiet) + drawn.ms + COME_BACK_LIMIT_MS;
  // Each try is a first come-back, made while a new flood runs and the unshown emulator is behind
  // it. An emulator that parses its backlog first is late in every try; a busy machine's stall is
  // not, so one try within the bound is enough.
  const tries = [];
  for (let i = 0; i < 3 && !(tries.at(-1) <= bound); i++) {
    if (i > 0) await prompt(left);
    rmSync(mark, { force: true });
    await run(left, `clear; /usr/bin/python3 ${flooder} flood ${mark}`);
    await leaveForTasks(left);
    await until(() => existsSync(mark), "the flood under way", 120000);
    tries.push(await comeBackMs(left, "flood-42-end"));
  }
  await app.screenshot("pane-views-flood-back");
  console.log(
    `the pane showed its program's last line ${tries.map(Math.round).join(", ")} ms after the view was asked for ` +
      `(${quiet.map(Math.round).join(", ")} ms without a flood, ${Math.round(drawn.ms)} ms for one flow window)`,
  );
  assert.ok(
    tries.at(-1) <= bound,
    `the last line after ${tries.map(Math.round).join(", ")} ms, against a bound of ${Math.round(bound)} ms`,
  );
  await prompt(left);
});
