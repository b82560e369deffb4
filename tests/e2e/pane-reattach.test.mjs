// A page load in one run of the program takes up the panes it runs: after a reload, and after a
// crash of the main window's web process, two agent panes and a shell pane running a program keep
// the same processes, which read nothing, and each pane shows what it printed before, within 2 s
// of its workspace being shown. A pane not shown has its emulator at its terminal's size and
// holding what its program printed. Only a restart of the program starts the panes anew.
//
// The agents' tool is a fake `codex` first on the program's PATH; it and the shell pane's program
// are one stand-in that logs every byte it reads, its process number and, when asked through a
// file, where the far corner of its terminal is.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startApp, webProcesses } from "./lib/app.mjs";
import { FAKE_NPM, fakeTools, openProject, press, storedSetting, until } from "./lib/project.mjs";
import { displayColourCounts, paneMounted, paneScreen, pressKeysInWindow } from "./lib/screen.mjs";

const SHOWN_WITHIN_MS = 2000;
const scratch = mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "reattach-"));
const projectDir = join(scratch, "quill-reattach");
const otherDir = join(scratch, "quill-elsewhere");
const logs = join(scratch, "logs");
const standIn = join(scratch, "stand-in.py");
// A background colour per start, found again on the display when no driver can read the page.
const COLOURS = [[1, 254, 3], [3, 1, 254], [254, 3, 1], [2, 200, 200]];

// Takes the first free start number of its role, prints it with its process number and a block of
// its colour, then logs every byte it reads (in raw mode: nothing is echoed or edited). While the
// file `ask` names its start, it jumps to the far corner, asks where the cursor is and notes its
// terminal's size.
const STAND_IN = `import os, select, sys, tty
role = sys.argv[1]
logs = ${JSON.stringify(logs)}
start = 0
while True:
    try:
        fd = os.open(f"{logs}/{role}-{start}", os.O_CREAT | os.O_EXCL | os.O_WRONLY)
        break
    except FileExistsError:
        start += 1
os.write(fd, str(os.getpid()).encode())
os.close(fd)
reads = open(f"{logs}/read-{os.getpid()}", "ab", buffering=0)
tty.setraw(0)
colours = ${JSON.stringify(COLOURS)}
r, g, b = colours[start % len(colours)]
os.write(1, f"\\r\\n{role} {start} ready as {os.getpid()}\\r\\n\\x1b[48;2;{r};{g};{b}m{' ' * 40}\\x1b[0m\\r\\n".encode())
ask = f"{logs}/ask"
asked = False
while True:
    ready, _, _ = select.select([0], [], [], 0.05)
    if ready:
        data = os.read(0, 4096)
        if not data:
            break
        reads.write(data)
    if not asked and os.path.exists(ask) and open(ask).read() == f"{role}-{start}":
        asked = True
        cols, rows = os.get_terminal_size(0)
        open(f"{logs}/size-{os.getpid()}", "w").write(f"{rows};{cols}")
        os.write(1, b"\\x1b[999;999H\\x1b[6n")
`;

let app;
let agentPanes = [];
let shellPane;

const starts = (role) => readdirSync(logs).filter((name) => name.startsWith(`${role}-`)).sort();
const pidOf = (start) => Number(readFileSync(join(logs, start), "utf8"));
// A process that ended but is not yet reaped (its parent gone, reaped by whoever adopts it) is
// no longer alive.
const alive = (pid) => {
  try {
    return !/^\d+ \(.*\) Z/s.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
};
const readBytes = (pid) => {
  try {
    return statSync(join(logs, `read-${pid}`)).size;
  } catch {
    return 0;
  }
};
const paneIds = () => app.script("return [...document.querySelectorAll('[data-pane-id]')].map((el) => el.dataset.paneId)");
const paneLines = (paneId) => app.script("return window.__QUILLMOOR_TERMINAL__.lines(arguments[0])", paneId);
const run = (paneId, line) =>
  app.evaluate("await window.__QUILLMOOR__.invoke('write_to_process', { paneId: args[0], input: args[1] })", paneId, `${line}\r`);

// The processes of the panes now: each start's process number, and how much it has read.
function processes() {
  return [...starts("agent"), ...starts("program")].map((start) => ({ start, pid: pidOf(start), read: readBytes(pidOf(start)) }));
}

// The same processes as `before`, all alive, none started since, none having read a byte more.
function assertSameProcesses(before, what) {
  const now = processes();
  assert.deepEqual(now, before, `${what}: the panes' processes and what they read`);
  for (const { start, pid } of now) assert.ok(alive(pid), `${what}: ${start} (${pid}) alive`);
}

// What a pane's screen shows, as one text.
const screenText = async (paneId) => (await paneScreen(app, paneId)).join("\n");

// From a new page's welcome view to the workspace of `name`: answers how long after its panes were
// shown each showed what its program printed before the page loaded.
async function showAgain(name, expected) {
  await until(() => app.script("return !!document.documentElement.dataset.workspaceBoot").catch(() => false), "the new page's boot read");
  await press(app, "Wendlow", { partly: true });
  await press(app, name, { partly: true });
  const ids = Object.keys(expected);
  await until(async () => (await Promise.all(ids.map((id) => paneMounted(app, id)))).every(Boolean), `the panes of ${name} shown`);
  const shown = Date.now();
  await until(async () => (await Promise.all(ids.map(async (id) => (await screenText(id)).includes(expected[id])))).every(Boolean),
    `the panes' earlier output: ${JSON.stringify(expected)}`);
  return Date.now() - shown;
}

async function reload() {
  // A reload drops a save that still waits for its delay: the workspace is stored first.
  await app.script("location.reload()").catch(() => {});
  await until(() => app.script(`return document.body.textContent.includes("Choose how you want to work.")`).catch(() => false), "the new page");
}

before(async () => {
  for (const dir of [projectDir, otherDir, logs]) mkdirSync(dir);
  for (const dir of [projectDir, otherDir]) writeFileSync(join(dir, "package.json"), JSON.stringify({ name: "quill" }));
  writeFileSync(standIn, STAND_IN);
  fakeTools(join(scratch, "bin"), { codex: `#!/bin/sh\nexec /usr/bin/python3 ${standIn} agent\n`, npm: FAKE_NPM });
  process.env.SHELL = "/bin/sh";
  app = await startApp();
  await openProject(app, projectDir);
  await press(app, "Two agents working in parallel.");
  await press(app, "Launch");
  agentPanes = await until(async () => ((await paneIds()).length === 2 ? paneIds() : null), "the two agent panes");
  await until(() => starts("agent").length === 2, "both agents started");
  await app.click(`[data-pane-id="${agentPanes[0]}"] button[title="Split right"]`);
  shellPane = await until(async () => (await paneIds()).find((id) => !agentPanes.includes(id)), "the shell pane");
  await until(async () => (await paneScreen(app, shellPane)).some((row) => /[#$] ?$/.test(row)), "the shell's prompt");
  await run(shellPane, `/usr/bin/python3 ${standIn} program`);
  await until(async () => (await screenText(shellPane)).includes("program 0 ready"), "the shell pane's program");
  await until(() => {
    const stored = storedSetting(app, "workspaceState");
    return stored && JSON.parse(stored).panes?.length === 3;
  }, "the three panes stored");
});
after(async () => {
  await app?.stop();
});

// Each pane and the line its program printed when it started.
function expectedScreens() {
  const lines = {};
  for (const id of agentPanes) lines[id] = "ready as";
  lines[shellPane] = "program 0 ready";
  return lines;
}

test("after a reload the panes' programs are the same processes, read nothing, and show their earlier output at once", async () => {
  const before = processes();
  assert.equal(before.length, 3);
  assert.ok(before.every(({ read }) => read === 0), `read before the reload: ${JSON.stringify(before)}`);
  await reload();
  const took = await showAgain("quill-reattach", expectedScreens());
  console.log(`earlier output shown ${took} ms after the panes`);
  assert.ok(took <= SHOWN_WITHIN_MS, `earlier output shown after ${took} ms`);
  // Both agents printed their own start number and process: each pane shows its own.
  for (const id of agentPanes) {
    const text = await screenText(id);
    assert.ok(before.some(({ pid }) => text.includes(`ready as ${pid}`)), `pane ${id}: ${text}`);
  }
  assertSameProcesses(before, "after the reload");
});

test("a pane not shown after a reload has its terminal's size and what its program printed before", async () => {
  await press(app, "New workspace");
  await app.type('input[aria-label="Project folder"]', otherDir);
  await press(app, "Scan and continue");
  await until(() => app.script(`return document.body.innerText.includes("Build your")`), "the other workspace's roster");
  await until(() => storedSetting(app, "workspaceState").includes("quill-elsewhere"), "both workspaces stored");
  const before = processes();
  await reload();
  // The new page shows no workspace until asked: no pane is shown.
  await until(() => app.script("return !!document.documentElement.dataset.workspaceBoot").catch(() => false), "the new page's boot read");
  assert.equal(await paneMounted(app, shellPane), false);

  // Its program has printed nothing since the reload: what its emulator holds came from before.
  const lines = await paneLines(shellPane);
  assert.ok(lines?.some((line) => line.includes("program 0 ready")), `the unshown pane's emulator: ${JSON.stringify(lines)}`);
  const program = pidOf("program-0");
  writeFileSync(join(logs, "ask"), "program-0");
  const answer = await until(() => {
    const read = existsSync(join(logs, `read-${program}`)) ? readFileSync(join(logs, `read-${program}`), "latin1") : "";
    return /\x1b\[(\d+;\d+)R/.exec(read)?.[1];
  }, "the cursor's place answered to the unshown pane's program");
  const size = readFileSync(join(logs, `size-${program}`), "utf8");
  assert.equal(answer, size, "the far corner is its terminal's last row and column");
  assert.notEqual(size, "24;80");
  // The others read nothing; the program read the answer it asked for.
  assertSameProcesses(before.map((p) => (p.pid === program ? { ...p, read: readBytes(program) } : p)), "after the second reload");
  await press(app, "Wendlow", { partly: true });
  await press(app, "quill-reattach", { partly: true });
  await until(() => paneMounted(app, shellPane), "the first workspace again");
});

// Last: WebDriver loses its session with the page when that page's process dies, so the page
// that comes back is seen from outside: it ends the pane it does not know, and the display shows
// the agents' colours once the workspace is shown by its key.
test("after a crash of the page the panes' programs are the same and show their earlier output; a restart starts them anew", async () => {
  const stranger = join(scratch, "stranger.sh");
  const strangerPid = join(logs, "stranger.pid");
  writeFileSync(stranger, `#!/bin/sh\necho $$ > ${strangerPid}\nexec sleep 600\n`, { mode: 0o755 });
  await app.evaluate("await window.__QUILLMOOR__.invoke('spawn_shell', { paneId: 'stranger', cwd: args[0], shell: args[1] })", projectDir, stranger);
  const strangerProcess = await until(() => existsSync(strangerPid) && Number(readFileSync(strangerPid, "utf8")), "the stranger's program");
  const before = processes();
  const colours = starts("agent").map((start) => COLOURS[Number(start.split("-")[1]) % COLOURS.length]);
  // The page showed each agent's colour before: the display is read right.
  await until(() => displayColourCounts(colours).every((n) => n > 200), "the agents' colours on the display");
  const victims = webProcesses(app.tag);
  assert.equal(victims.length, 1, "one web process for the windows");
  process.kill(victims[0], "SIGKILL");

  await until(() => webProcesses(app.tag).some((pid) => !victims.includes(pid)), "a new web process");
  // The new page has taken up what runs: it ends the pane its workspace does not know, unasked.
  await until(() => !alive(strangerProcess), "the stranger's program ended by the new page", 60000);
  await until(() => displayColourCounts(colours).every((n) => n === 0), "the new page's welcome view");
  await pressKeysInWindow(app, "ctrl+1");
  const shown = Date.now();
  // Timed to the start of the dump that found them: reading the display takes a while of its own.
  let drawn = 0;
  await until(() => {
    const at = Date.now();
    if (!displayColourCounts(colours).every((n) => n > 200)) return false;
    drawn = at;
    return true;
  }, "the agents' earlier output on the display");
  const took = drawn - shown;
  console.log(`earlier output on the display ${took} ms after the key`);
  assert.ok(took <= SHOWN_WITHIN_MS, `earlier output shown after ${took} ms`);
  assertSameProcesses(before, "after the crash");

  // A restart of the program is no page load: the panes start anew.
  await app.restart();
  await press(app, "Wendlow", { partly: true });
  await press(app, "quill-reattach", { partly: true });
  await until(() => starts("agent").length === 4, "both agents started again");
  // The program's end ends them within a few seconds, whoever reaps them then.
  for (const { pid } of before) await until(() => !alive(pid), `${pid} ended with the program`, 10000);
});
