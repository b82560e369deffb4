// What a pane's emulator believes about its terminal, in the real program: a program that switched
// to the alternate screen and flooded it while its pane was not shown is left on the right screen
// with the modes it set; a bare line feed moves down in the same column; tmux with a vertical split
// in a pane draws what tmux itself holds, row for row.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startApp } from "./lib/app.mjs";
import { FAKE_NPM, fakeTools, firstPane, openProject, press, shellPrompt, showTerminalView, until } from "./lib/project.mjs";
import { paneMounted, paneScreen } from "./lib/screen.mjs";

const scratch = mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "modes-"));
const projectDir = join(scratch, "quill-modes");
const floodProgram = join(scratch, "flood.py");
const floodAnswer = join(scratch, "flood-answer");
const columnProgram = join(scratch, "column.py");
const tmuxSocket = join(scratch, "tmux.sock");
const tmuxConf = join(scratch, "tmux.conf");

// Prints a mark, then a progress line redrawn in place long enough that a pane not shown falls
// behind, then switches to the alternate screen with bracketed paste and floods it with 3 MB of
// redraws, leaves it and prints a second mark. In raw mode it then asks whether bracketed paste is
// on and keeps the answer; it ends at Ctrl+C, leaving the terminal as it found it.
const FLOOD = `import os, sys, termios, tty
def out(text):
    sys.stdout.buffer.write(text.encode())
    sys.stdout.buffer.flush()
out("mark" + "-one\\r\\n")
out("".join("\\rworking %07d" % i for i in range(131072)))
out("\\x1b[?1049h\\x1b[?2004h")
frame = "\\x1b[H" + "".join("redraw %02d %s\\r\\n" % (row, "=" * 60) for row in range(20))
out(frame * (3000000 // len(frame) + 1))
out("\\x1b[?1049l")
out("mark" + "-two\\r\\n")
saved = termios.tcgetattr(0)
tty.setraw(0)
out("\\x1b[?2004$p")
answer = b""
while not answer.endswith(b"y"):
    answer += os.read(0, 64)
with open(sys.argv[1], "wb") as log:
    log.write(answer)
while b"\\x03" not in os.read(0, 64):
    pass
termios.tcsetattr(0, termios.TCSADRAIN, saved)
`;

// In raw mode (no output processing) moves down with a bare line feed, then waits for Ctrl+C.
const COLUMN = `import os, termios, tty
saved = termios.tcgetattr(0)
tty.setraw(0)
os.write(1, b"\\r\\ncol" + b"umn-abc\\ncolumn-def\\r\\n")
while b"\\x03" not in os.read(0, 64):
    pass
termios.tcsetattr(0, termios.TCSADRAIN, saved)
`;

let app;
let paneId;

const run = (line) =>
  app.evaluate("await window.__QUILLMOOR__.invoke('write_to_process', { paneId: arguments[0], input: arguments[1] })", paneId, `${line}\r`);
const typeRaw = (input) => app.evaluate("await window.__QUILLMOOR__.invoke('write_to_process', { paneId: arguments[0], input: arguments[1] })", paneId, input);
// Every line of the pane's emulator (the buffer it draws in), whether a view shows it or not.
const paneLines = () => app.script("return window.__QUILLMOOR_TERMINAL__.lines(arguments[0])", paneId);
const prompt = () =>
  shellPrompt(app, paneId).catch(async (error) => assert.fail(`${error.message}; the screen:\n${(await paneScreen(app, paneId)).join("\n")}`));
const tmux = (...args) => execFileSync("tmux", ["-S", tmuxSocket, "-f", tmuxConf, ...args], { encoding: "utf8" });

const showTerminal = () => showTerminalView(app, paneId);

before(async () => {
  mkdirSync(projectDir);
  writeFileSync(join(projectDir, "package.json"), JSON.stringify({ name: "quill-modes" }));
  writeFileSync(floodProgram, FLOOD);
  writeFileSync(columnProgram, COLUMN);
  writeFileSync(tmuxConf, "set -g status off\n");
  fakeTools(join(scratch, "bin"), { npm: FAKE_NPM });
  process.env.SHELL = "/bin/sh";
  app = await startApp();
  await openProject(app, projectDir);
  paneId = await firstPane(app);
});
after(async () => {
  await app?.stop();
});

test("a program that flooded the alternate screen while not shown leaves a normal screen ending in its last mark, with its modes", async () => {
  await press(app, "Navigate");
  await press(app, "Lissendre⌘2");
  await until(async () => !(await paneMounted(app, paneId)), "the task board");
  await run(`clear; /usr/bin/python3 ${floodProgram} ${floodAnswer}`);
  try {
    // The answer comes once the emulator has parsed all that came before the question.
    const answer = await until(() => existsSync(floodAnswer) && readFileSync(floodAnswer, "latin1"), "the answer to the paste mode query", 120000);
    const lines = (await paneLines()).filter((line) => line !== "");
    const shown = lines.slice(-12).join("\n");
    assert.equal(lines.at(-1), "mark-two", `the normal screen ends with the second mark:\n${shown}`);
    assert.ok(lines.includes("mark-one"), `the first mark before it:\n${shown}`);
    assert.deepEqual(lines.filter((line) => line.startsWith("redraw")), [], "no redraw of the alternate screen on the normal one");
    assert.ok(lines.some((line) => /^\[skipped [\d,]+ characters of output\]$/.test(line)), `the pane says what it skipped:\n${shown}`);
    assert.equal(answer, "\x1b[?2004;1$y", "bracketed paste is on");
    await showTerminal();
    await until(async () => (await paneScreen(app, paneId)).includes("mark-two"), "the second mark on the screen");
  } finally {
    await showTerminal();
    await typeRaw("\x03");
    await run("clear");
    await prompt();
  }
});

test("a bare line feed in raw mode moves down in the same column", async () => {
  await showTerminal();
  await run(`clear; /usr/bin/python3 ${columnProgram}`);
  try {
    const rows = await until(async () => {
      const screen = await paneScreen(app, paneId);
      return screen.some((row) => row.includes("column-def")) && screen;
    }, "the second line");
    const at = rows.findIndex((row) => row === "column-abc");
    assert.ok(at >= 0, `the first line:\n${rows.join("\n")}`);
    assert.equal(rows[at + 1], `${" ".repeat("column-abc".length)}column-def`);
  } finally {
    await typeRaw("\x03");
    await prompt();
  }
});

// The rows of tmux's window as tmux holds them: each pane's content at its place, the borders
// between them (status line off).
function tmuxWindowRows() {
  const panes = tmux("list-panes", "-t", "split", "-F", "#{pane_id} #{pane_left} #{pane_top} #{pane_width} #{pane_height}")
    .trim()
    .split("\n")
    .map((line) => {
      const [id, left, top, width, height] = line.split(" ");
      return { id, left: Number(left), top: Number(top), width: Number(width), height: Number(height) };
    });
  const [cols, rows] = tmux("display-message", "-p", "-t", "split", "#{window_width} #{window_height}").trim().split(" ").map(Number);
  const grid = Array.from({ length: rows }, () => Array(cols).fill(" "));
  for (const pane of panes) {
    const text = tmux("capture-pane", "-p", "-t", pane.id).split("\n");
    for (let y = 0; y < pane.height; y++) {
      [...(text[y] ?? "")].slice(0, pane.width).forEach((char, x) => (grid[pane.top + y][pane.left + x] = char));
      // The border right of a pane that has a neighbour there.
      if (pane.left + pane.width < cols) grid[pane.top + y][pane.left + pane.width] = "│";
    }
  }
  return grid.map((row) => row.join("").trimEnd());
}

test("tmux with a vertical split in a pane draws what tmux holds, row for row", async () => {
  await showTerminal();
  const left = "seq 1 200; exec cat";
  const right = "for i in $(seq 1 60); do printf 'right %02d %s\\n' $i $(printf 'r%.0s' $(seq 1 $i)); done; exec cat";
  tmux("new-session", "-d", "-s", "split", "-x", "80", "-y", "24", "sh", "-c", left);
  tmux("split-window", "-h", "-t", "split", "sh", "-c", right);
  await run(`clear; tmux -S ${tmuxSocket} -f ${tmuxConf} attach -t split`);
  try {
    // The window takes the size of the pane that attached.
    const size = await until(async () => {
      const screen = await paneScreen(app, paneId);
      const [cols, rows] = tmux("display-message", "-p", "-t", "split", "#{window_width} #{window_height}").trim().split(" ").map(Number);
      return rows === screen.length && cols > 80 && { cols, rows };
    }, "the tmux window at the pane's size");
    let last = { mine: [], tmux: [] };
    const same = await until(async () => {
      last = { mine: await paneScreen(app, paneId), tmux: tmuxWindowRows() };
      return JSON.stringify(last.mine) === JSON.stringify(last.tmux);
    }, "the pane showing tmux's window", 20000).catch(() => false);
    const differing = last.tmux.map((row, y) => (row === last.mine[y] ? null : `${y}: tmux ${JSON.stringify(row)}\n${y}: pane ${JSON.stringify(last.mine[y])}`)).filter(Boolean);
    console.log(`tmux's window at ${size.cols}x${size.rows}: ${differing.length} rows differ`);
    assert.ok(same, `${differing.length} of ${size.rows} rows differ:\n${differing.slice(0, 10).join("\n")}`);
  } finally {
    tmux("kill-server");
    await prompt();
  }
});
