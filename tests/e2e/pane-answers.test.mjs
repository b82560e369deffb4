// What a pane's program reads in the real program: the answer to each query it sends, once and
// soon, whatever is on screen (another view, a maximized neighbour, another workspace, a minimized
// window), and nothing that was not asked for however often the pane's view goes and comes back,
// also after a page reload whose store holds queries in the pane's kept output. The cursor it is
// told of stands two cells after an emoji.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startApp } from "./lib/app.mjs";
import { FAKE_NPM, fakeTools, openProject, press, pressKeys, storedSetting, until } from "./lib/project.mjs";
import { paneMounted, paneScreen } from "./lib/screen.mjs";

const CONTROL = "\uE009";
// The most an answer may take, from the probe's query to its read.
const ANSWER_LIMIT_S = 1;
const scratch = mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "answers-"));
const projectDir = join(scratch, "quill-answers");
const otherDir = join(scratch, "quill-other");
const probeLog = join(scratch, "probe.log");
const probe = join(scratch, "probe.py");

// Once a second prints a rocket at the start of its line and asks where the cursor is; logs each
// query and everything it reads (in raw mode: no echo, no line editing), with the time.
const PROBE = `import json, os, select, time, tty
tty.setraw(0)
log = open(${JSON.stringify(probeLog)}, "a", buffering=1)
def note(**entry):
    entry["t"] = time.time()
    log.write(json.dumps(entry) + "\\n")
os.write(1, b"\\r\\nprobe-ready\\r\\n")
asked = 0
due = time.time()
while True:
    if time.time() >= due:
        asked += 1
        note(ask=asked)
        os.write(1, "\\r\\U0001F680\\x1b[6n".encode())
        due += 1.0
    ready, _, _ = select.select([0], [], [], max(0.0, due - time.time()))
    if ready:
        data = os.read(0, 1024)
        if not data:
            break
        note(read=data.decode("latin1"))
`;

let app;
let paneId;
let otherPaneId;

// The probe's queries and the answers it read, in order; `stray` is whatever else it read.
function probeRecord() {
  let text = "";
  try {
    text = readFileSync(probeLog, "utf8");
  } catch {
    // not started yet
  }
  const asks = [];
  const answers = [];
  let stray = "";
  for (const line of text.split("\n")) {
    if (!line.trim()) continue;
    const entry = JSON.parse(line);
    if (entry.ask !== undefined) asks.push(entry.t);
    if (entry.read === undefined) continue;
    stray += entry.read.replace(/\x1b\[(\d+);(\d+)R/g, (_, row, col) => {
      answers.push({ t: entry.t, col: Number(col) });
      return "";
    });
  }
  return { asks, answers, stray };
}

// Every answer the probe read went to a query of its own, one answer per query, in order, within
// the limit, with the cursor two cells after the rocket; nothing else was read. A query sent while
// no page listens (a reload under way) reaches the new page only as kept output, which answers
// nothing: it may go unanswered, and the answers after it then belong to the queries after it.
function assertOnlyAnswers(what) {
  const { asks, answers, stray } = probeRecord();
  assert.equal(stray, "", `${what}: the probe read what it did not ask for`);
  assert.ok(answers.length <= asks.length, `${what}: ${answers.length} answers to ${asks.length} queries`);
  let query = 0;
  let latest = 0;
  answers.forEach((answer, i) => {
    // Queries older than the limit before this answer went unanswered.
    while (query < asks.length && answer.t - asks[query] > ANSWER_LIMIT_S) query++;
    assert.ok(query < asks.length && asks[query] <= answer.t, `${what}: answer ${i + 1} has no query of its own`);
    assert.equal(answer.col, 3, `${what}: the cursor after the rocket, answer ${i + 1}`);
    latest = Math.max(latest, answer.t - asks[query]);
    query++;
  });
  return latest;
}

// The next two queries the probe sends are answered, while `what` holds.
async function nextQueriesAnswered(what) {
  const from = probeRecord().asks.length;
  // The answers read since the first query sent from now on, each after its latest query.
  const lates = () => {
    const { asks, answers } = probeRecord();
    if (asks.length <= from) return [];
    return answers
      .filter((answer) => answer.t >= asks[from])
      .map((answer) => Math.round((answer.t - asks.filter((t) => t <= answer.t).at(-1)) * 1000));
  };
  await until(() => lates().length >= 2, `two queries answered while ${what}`, 20000);
  console.log(`while ${what}: answered after ${lates().join(", ")} ms`);
  assertOnlyAnswers(what);
}

const run = (id, line) =>
  app.evaluate("await window.__QUILLMOOR__.invoke('write_to_process', { paneId: arguments[0], input: arguments[1] })", id, `${line}\r`);

async function paneBack(what) {
  await until(() => paneMounted(app, paneId), `the pane after ${what}`);
  await until(async () => (await paneScreen(app, paneId)).includes("probe-ready"), `the probe's line after ${what}`);
}

async function showTerminalView() {
  await press(app, "Navigate");
  await press(app, "Terminal⌘1");
}

const paneButton = (id, title) => `[data-pane-id="${id}"] button[title="${title}"]`;

async function leaveForTasks() {
  await press(app, "Navigate");
  await press(app, "Lissendre⌘2");
  await until(async () => !(await paneMounted(app, paneId)), "the task board");
}

async function openOtherWorkspace() {
  await press(app, "New workspace");
  await app.type('input[aria-label="Project folder"]', otherDir);
  await press(app, "Scan and continue");
  await until(async () => !(await paneMounted(app, paneId)), "the other workspace");
  // The open ends on the other workspace's roster; a switch before that would be undone by it.
  await until(() => app.script(`return document.body.innerText.includes("Build your")`), "the other workspace's roster");
}

async function backToOwnWorkspace() {
  await press(app, "quill-answers", { partly: true });
}

const roundTrips = [
  ["the task board", async () => {
    await leaveForTasks();
    await showTerminalView();
  }],
  ["the memory view", async () => {
    await press(app, "Navigate");
    await press(app, "Pellucine⌘3");
    await until(async () => !(await paneMounted(app, paneId)), "the memory view");
    await showTerminalView();
  }],
  ["the settings", async () => {
    await app.click(`[data-pane-id="${paneId}"] .xterm-screen`);
    await pressKeys(app, CONTROL, ",");
    await until(async () => !(await paneMounted(app, paneId)), "the settings");
    await showTerminalView();
  }],
  ["maximize and restore", async () => {
    await app.click(paneButton(paneId, "Maximize pane"));
    await app.click(paneButton(paneId, "Restore pane"));
  }],
  ["a workspace switch", async () => {
    await openOtherWorkspace();
    await backToOwnWorkspace();
  }],
];

before(async () => {
  mkdirSync(projectDir);
  mkdirSync(otherDir);
  for (const dir of [projectDir, otherDir]) writeFileSync(join(dir, "package.json"), JSON.stringify({ name: "quill" }));
  writeFileSync(probe, PROBE);
  fakeTools(join(scratch, "bin"), { npm: FAKE_NPM });
  process.env.SHELL = "/bin/sh";
  app = await startApp();
  await openProject(app, projectDir);
  await showTerminalView();
  await press(app, "New terminal");
  paneId = await until(() => app.script("return document.querySelector('[data-pane-id]')?.dataset.paneId"), "the pane");
  await until(async () => (await paneScreen(app, paneId)).some((row) => /[#$] ?$/.test(row)), "the shell's prompt");
  await app.click(paneButton(paneId, "Split right"));
  otherPaneId = await until(
    () => app.script("return [...document.querySelectorAll('[data-pane-id]')].map((p) => p.dataset.paneId).find((id) => id !== arguments[0])", paneId),
    "the second pane",
  );
});
after(async () => {
  await app?.stop();
});

test("a pane's program has each query answered once, whatever is on screen, and nothing it did not ask for", async () => {
  await run(paneId, `/usr/bin/python3 ${probe}`);
  await paneBack("the start");
  await nextQueriesAnswered("the pane is shown");

  await leaveForTasks();
  await nextQueriesAnswered("the task board is shown");
  await showTerminalView();
  await paneBack("the task board");

  await app.click(paneButton(otherPaneId, "Maximize pane"));
  await until(async () => !(await paneMounted(app, paneId)), "the neighbour maximized");
  await nextQueriesAnswered("the neighbour is maximized");
  await app.click(paneButton(otherPaneId, "Restore pane"));
  await paneBack("the neighbour's restore");

  await openOtherWorkspace();
  await nextQueriesAnswered("another workspace is open");
  await backToOwnWorkspace();
  await paneBack("the other workspace");

  const main = (await app.windows()).find((w) => w.title === "Quillmoor" && w.mapped);
  await app.script("window.__QUILLMOOR__.window.minimize(); return null").catch(() => {});
  await until(async () => (await app.script("return document.visibilityState")) === "hidden", "the page hidden by the minimize");
  await nextQueriesAnswered("the window is minimized");
  execFileSync("xdotool", ["windowactivate", main.id]);
  await until(async () => (await app.script("return document.visibilityState")) === "visible", "the page shown again");
  await paneBack("the minimize");

  for (const [what, trip] of roundTrips) {
    await trip();
    await paneBack(what);
    assertOnlyAnswers(`after ${what}`);
  }

  // A reload drops a save that is still waiting for its delay: the workspaces must be stored first.
  await until(() => storedSetting(app, "workspaceState").includes("quill-other"), "both workspaces stored");
  await app.script("location.reload()").catch(() => {});
  await until(() => app.script(`return document.body.textContent.includes("Choose how you want to work.")`).catch(() => false), "the new page");
  await until(() => app.script("return !!document.documentElement.dataset.workspaceBoot"), "the new page's boot read");
  // The probe runs on and asks the new page, which keeps its queries in the pane's output: a view
  // that wrote them again into an emulator would answer them a second time.
  await nextQueriesAnswered("the new page shows no pane");
  const kept = () => app.script("return window.__QUILLMOOR_TERMINAL__.sessionBuffers.load(arguments[0])", paneId);
  await until(async () => (await kept()).includes("\x1b[6n"), "queries in the new page's kept output");
  const before = probeRecord();
  await press(app, "Wendlow", { partly: true });
  await press(app, "quill-answers", { partly: true });
  // The view shows the same probe, which goes on being answered once per query.
  await paneBack("the reload");
  assert.ok(before.answers.length > 0);
  await nextQueriesAnswered("the pane is shown on the new page");
});
