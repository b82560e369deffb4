// A pane's environment and lifetime in the real program, started as a desktop launcher starts it
// (no TERM): panes get a terminal type that full-screen programs understand, the floating header
// covers no row of output, a job that a pane's exited shell left ends when the pane is closed, a
// right click pastes the X clipboard's text, removing a workspace ends its agent, and the
// program's exit ends a job that ignores SIGHUP and one that an exited shell left.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startApp, webProcesses } from "./lib/app.mjs";
import { ensureKeyring } from "./lib/keyring.mjs";
import { FAKE_NPM, fakeTools, openProject, press, pressKeys, typeKeys, until } from "./lib/project.mjs";

const ENTER = "\uE007";
const CONTROL = "\uE009";
const scratch = mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "pane-life-"));
const projectDir = join(scratch, "quill-life");
const pids = join(scratch, "pids");

// The agent's tool: notes its own pid and a child's, then waits for good.
const FAKE_AGENT = `#!/bin/sh
sleep 1000 &
echo "$!" > '${pids}/agent-child.pid'
echo "$$" > '${pids}/agent.pid'
printf 'fake agent waiting\\n'
wait
`;

let app;
let clipboardOwner;

// The rows of a pane's screen as the user sees them.
async function screen(paneId) {
  const rows = await app.script(
    `return [...document.querySelectorAll('[data-pane-id="' + arguments[0] + '"] .xterm-rows > div')].map((row) => row.textContent)`,
    paneId,
  );
  return (rows ?? []).map((row) => row.replace(/\u00a0/g, " ").trimEnd());
}

async function waitForRows(paneId, check, what) {
  try {
    return await until(async () => check(await screen(paneId)), what);
  } catch {
    assert.fail(`timed out: ${what}; the screen:\n${(await screen(paneId)).join("\n")}`);
  }
}

const paneIds = () => app.script("return [...document.querySelectorAll('[data-pane-id]')].map((el) => el.dataset.paneId)");

async function focusPane(paneId) {
  await app.click(`[data-pane-id="${paneId}"] .xterm-screen`);
  await until(
    () => app.script(`return document.activeElement?.matches('[data-pane-id="' + arguments[0] + '"] textarea.xterm-helper-textarea')`, paneId),
    "the focused emulator",
  );
}

// A new shell pane beside the first one, ready at its prompt.
async function newShellPane(besidePane) {
  const known = await paneIds();
  await app.click(`[data-pane-id="${besidePane}"] button[title="Split right"]`);
  const paneId = await until(async () => (await paneIds()).find((id) => !known.includes(id)), "the new pane");
  await waitForRows(paneId, (rows) => rows.some((row) => /[#$] ?$/.test(row)), "the shell's prompt");
  return paneId;
}

// Whether a process still runs (a zombie has ended; only its parent has not read its status yet).
function alive(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

const readPid = (name) => until(() => {
  try {
    return Number(readFileSync(join(pids, name), "utf8").trim()) || null;
  } catch {
    return null;
  }
}, `the pid file ${name}`);

// Makes the X clipboard hold `text`, owned by an xclip that stays in the foreground.
async function setClipboard(text) {
  clipboardOwner?.kill();
  clipboardOwner = spawn("xclip", ["-selection", "clipboard", "-quiet"], { stdio: ["pipe", "ignore", "ignore"] });
  clipboardOwner.stdin.end(text);
  await until(() => {
    try {
      return execFileSync("xclip", ["-selection", "clipboard", "-o"], { encoding: "utf8", timeout: 2000, stdio: ["ignore", "pipe", "ignore"] }) === text;
    } catch {
      return false;
    }
  }, "the X clipboard's text");
}

async function rightClick(css) {
  const origin = { "element-6066-11e4-a52e-4f735466cecf": await app.find(css) };
  await app.driver.session("POST", "/actions", {
    actions: [
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [{ type: "pointerMove", origin, x: 0, y: 0 }, { type: "pointerDown", button: 2 }, { type: "pointerUp", button: 2 }],
      },
    ],
  });
  await app.driver.session("DELETE", "/actions");
}

before(async () => {
  mkdirSync(projectDir);
  mkdirSync(pids);
  writeFileSync(join(projectDir, "package.json"), JSON.stringify({ name: "quill-life" }));
  fakeTools(join(scratch, "bin"), { codex: FAKE_AGENT, npm: FAKE_NPM });
  process.env.SHELL = "/bin/bash";
  // As a desktop launcher starts it.
  delete process.env.TERM;
  delete process.env.COLORTERM;
  ensureKeyring();
  app = await startApp();
});
after(async () => {
  clipboardOwner?.kill();
  await app?.stop();
});

let agentPane;
let shellPane;

// What the program sets for its web processes only: the script heap's size, and painting on the
// processor on a machine without a GPU render node.
function webProcessVariables() {
  const gpu = existsSync("/dev/dri") && readdirSync("/dev/dri").some((name) => name.startsWith("renderD"));
  const cpuPainting = ["WEBKIT_SKIA_ENABLE_CPU_RENDERING=1", "WEBKIT_SKIA_CPU_PAINTING_THREADS=1"];
  return ["JSC_forceRAMSize=536870912", ...(gpu ? [] : cpuPainting)];
}

test("a pane of a program started without TERM has a full terminal type, and none of the web processes' variables", async () => {
  await openProject(app, projectDir);
  await press(app, "One terminal, one agent.");
  await press(app, "Launch");
  agentPane = await until(async () => (await paneIds())[0], "the agent pane");
  await waitForRows(agentPane, (rows) => rows.includes("fake agent waiting"), "the agent's tool");

  shellPane = await newShellPane(agentPane);
  await focusPane(shellPane);
  const variables = webProcessVariables();
  const names = variables.map((v) => v.split("=")[0]);
  await typeKeys(app, `echo "term:$TERM:$COLORTERM${names.map((n) => `:\${${n}-none}`).join("")}"${ENTER}`);
  const expected = `term:xterm-256color:truecolor${names.map(() => ":none").join("")}`;
  await waitForRows(shellPane, (rows) => rows.includes(expected), "the pane's terminal type");
  const web = webProcesses(app.tag);
  assert.ok(web.length > 0, "no web process");
  for (const pid of web) {
    const environment = readFileSync(`/proc/${pid}/environ`, "latin1").split("\0");
    for (const variable of variables) assert.ok(environment.includes(variable), `web process ${pid}: ${variable}`);
  }
});

test("the floating header of each pane sits above the emulator's first row", async () => {
  const overlaps = await app.script(`return [...document.querySelectorAll("[data-pane-id]")].map((pane) => {
      const bar = pane.querySelector(".terminal-floating-controlbar").getBoundingClientRect();
      const row = pane.querySelector(".xterm-rows > div").getBoundingClientRect();
      return { pane: pane.dataset.paneId, barBottom: bar.bottom, rowTop: row.top, rowHeight: row.height };
    })`);
  assert.equal(overlaps.length, 2);
  for (const o of overlaps) {
    assert.ok(o.rowHeight > 0, JSON.stringify(o));
    assert.ok(o.barBottom <= o.rowTop, `the header covers the first row: ${JSON.stringify(o)}`);
  }
});

test("a job that a pane's shell left when it exited runs until the pane is closed", async () => {
  const pane = await newShellPane(shellPane);
  await focusPane(pane);
  await typeKeys(app, `nohup sleep 1000 >/dev/null 2>&1 & echo "$!" > '${join(pids, "left.pid")}'; exit${ENTER}`);
  const job = await readPid("left.pid");
  await waitForRows(pane, (rows) => rows.includes("[terminal exited]"), "the shell's end");
  assert.ok(alive(job));
  await app.click(`[data-pane-id="${pane}"] button[title="Close terminal"]`);
  await until(() => !alive(job), "the end of the job the shell left", 5000);
});

test("a right click pastes the X clipboard's text as a bracketed paste", async () => {
  await focusPane(shellPane);
  // cat -v shows the paste's brackets, which the emulator adds once the program asks for them.
  await typeKeys(app, `printf '\\033[?2004h'; echo paste-ready; cat -v${ENTER}`);
  // The emulator has taken the request for brackets once the line after it is shown.
  await waitForRows(shellPane, (rows) => rows.includes("paste-ready"), "the shell's request for bracketed paste");
  await setClipboard("quill-pasted-42");
  await rightClick(`[data-pane-id="${shellPane}"] .xterm-screen`);
  const bracketed = "^[[200~quill-pasted-42^[[201~";
  // The terminal's echo of the paste first, then, after Enter, cat's copy of the line.
  await waitForRows(shellPane, (rows) => rows.includes(bracketed), "the pasted text");
  await focusPane(shellPane);
  await typeKeys(app, ENTER);
  await waitForRows(shellPane, (rows) => rows.filter((row) => row === bracketed).length === 2, "cat's copy of the paste");
  await pressKeys(app, CONTROL, "d");
});

test("removing the workspace from the sidebar ends its agent's processes", async () => {
  const agent = await readPid("agent.pid");
  const child = await readPid("agent-child.pid");
  assert.ok(alive(agent) && alive(child));

  await app.script(`document.querySelector('button[aria-label="Workspace menu"]').click()`);
  await press(app, "Remove");
  await until(() => !alive(agent) && !alive(child), "the end of the agent and its child", 10000);
});

// Last: it ends the program.
test("the program's exit ends a pane's job that ignores SIGHUP", async () => {
  await app.restart();
  await openProject(app, projectDir);
  await press(app, "Navigate");
  await press(app, "Terminal⌘1");
  await press(app, "New terminal");
  const paneId = await until(async () => (await paneIds())[0], "the pane");
  await waitForRows(paneId, (rows) => rows.some((row) => /[#$] ?$/.test(row)), "the shell's prompt");
  await focusPane(paneId);
  const jobFile = join(pids, "job.pid");
  await typeKeys(app, `(trap '' HUP; exec sleep 1000) & echo "$!" > '${jobFile}'${ENTER}`);
  const job = await readPid("job.pid");
  assert.ok(alive(job));
  // And a job of a pane whose shell has exited.
  const endedPane = await newShellPane(paneId);
  await focusPane(endedPane);
  await typeKeys(app, `sleep 1000 </dev/null >/dev/null 2>&1 & disown; echo "$!" > '${join(pids, "disowned.pid")}'; exit${ENTER}`);
  const disowned = await readPid("disowned.pid");
  await waitForRows(endedPane, (rows) => rows.includes("[terminal exited]"), "the shell's end");
  assert.ok(alive(disowned));

  await app.script("window.__QUILLMOOR__.window.close(); return null").catch(() => {});
  await until(() => !app.programRunning(), "the program's end", 10000);
  // Nothing else ends them: the harness's own clean-up comes only after this check.
  await until(() => !alive(job), "the end of the job that ignores SIGHUP", 5000);
  await until(() => !alive(disowned), "the end of the job the exited shell left", 5000);
  assert.ok(existsSync(jobFile));
});
