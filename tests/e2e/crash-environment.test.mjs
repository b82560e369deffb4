// The program started from an environment that would lead its children astray, and ended as a
// crash ends it: panes get PATH with absolute folders only and none of git's repository
// variables, the review reads the folder's own index and a failed git run is its error, the sync
// key reaches no web process, and after kill -9 no pane program runs for more than a few seconds.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startApp, webProcesses } from "./lib/app.mjs";
import { ensureKeyring } from "./lib/keyring.mjs";
import { FAKE_NPM, fakeTools, openProject, press, typeKeys, until } from "./lib/project.mjs";

const scratch = mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "crash-environment-"));
const repo = join(scratch, "repo");
const other = join(scratch, "other");
const plain = join(scratch, "plain");
const projectDir = join(scratch, "project");
const out = join(scratch, "out");
const KEY = "bk-e2e-never-in-a-web-process";
const ENTER = "\uE007";

let app;

const git = (cwd, ...args) => execFileSync("git", args, { cwd, stdio: ["ignore", "pipe", "pipe"], env: { ...process.env, GIT_CONFIG_GLOBAL: "/dev/null", GIT_CONFIG_NOSYSTEM: "1" } });

// Whether a process still runs (a zombie has ended; only its parent has not read its status yet).
function alive(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

function readOut(name) {
  try {
    const text = readFileSync(join(out, name), "utf8");
    return text.endsWith("\n") ? text.slice(0, -1) : null;
  } catch {
    return null;
  }
}

const invoke = (name, args) => app.evaluate("return await window.__QUILLMOOR__.invoke(arguments[0], arguments[1])", name, args);

const paneIds = () => app.script("return [...document.querySelectorAll('[data-pane-id]')].map((el) => el.dataset.paneId)");

// A terminal pane of the open project, with the keyboard's focus, ready at its prompt.
async function focusedShellPane() {
  await press(app, "Navigate");
  await press(app, "Terminal⌘1");
  await press(app, "New terminal");
  const paneId = await until(async () => (await paneIds())[0], "the pane");
  const prompt = `return [...document.querySelectorAll('[data-pane-id="' + arguments[0] + '"] .xterm-rows > div')].some((row) => /[#$] ?$/.test(row.textContent.replace(/\u00a0/g, " ").trimEnd()))`;
  await until(() => app.script(prompt, paneId), "the shell's prompt");
  await app.click(`[data-pane-id="${paneId}"] .xterm-screen`);
  return paneId;
}

before(async () => {
  for (const dir of [repo, other, plain, out, projectDir]) mkdirSync(dir);
  writeFileSync(join(projectDir, "package.json"), JSON.stringify({ name: "crash-environment" }));
  fakeTools(join(scratch, "bin"), { npm: FAKE_NPM });
  git(other, "init", "-q", "-b", "main");
  git(repo, "init", "-q", "-b", "main");
  git(repo, "config", "user.email", "t@example.invalid");
  git(repo, "config", "user.name", "t");
  writeFileSync(join(repo, "a.txt"), "a\n");
  git(repo, "add", "a.txt");
  git(repo, "commit", "-qm", "one");
  writeFileSync(join(repo, "staged.txt"), "s\n");
  git(repo, "add", "staged.txt");
  ensureKeyring();
  app = await startApp({
    env: {
      PATH: `:${process.env.PATH}`,
      GIT_DIR: join(other, ".git"),
      GIT_INDEX_FILE: join(scratch, "no-index"),
      BRACKENHOLT_API_KEY: KEY,
      SHELL: "/bin/sh",
    },
  });
});
after(async () => {
  await app?.stop();
});

test("a pane's PATH holds only absolute folders, and none of git's repository variables", async () => {
  await openProject(app, projectDir);
  await focusedShellPane();
  await typeKeys(app, `echo "$PATH|\${GIT_DIR-unset}|\${GIT_INDEX_FILE-unset}" > '${join(out, "env")}'${ENTER}`);
  const [path, gitDir, indexFile] = (await until(() => readOut("env"), "the pane's environment")).split("|");
  const folders = path.split(":");
  assert.ok(folders.every((folder) => folder.startsWith("/")), `PATH=${path}`);
  assert.deepEqual([gitDir, indexFile], ["unset", "unset"]);
});

test("git_status reads the folder's own index, a folder in no repository has no changes, and a failing git run is its error", async () => {
  const status = await invoke("git_status", { path: repo });
  assert.equal(status.statusText, "A  staged.txt\n");
  assert.deepEqual(status.changedFiles, ["staged.txt"]);
  const none = { branch: "unknown", changedFiles: [], statusText: "", diffStat: "", diff: "", diffError: "" };
  assert.deepEqual(await invoke("git_status", { path: plain }), none);
  await assert.rejects(invoke("git_changed_files", { path: plain }), /not a git repository/);
});

test("the sync key is the environment's, and no web process holds it", async () => {
  assert.deepEqual(await invoke("cloud_sync_api_key_status", {}), { configured: true, source: "env" });
  const web = webProcesses(app.tag);
  assert.ok(web.length > 0, "no web process");
  for (const pid of web) {
    const environment = readFileSync(`/proc/${pid}/environ`, "latin1");
    assert.ok(!environment.includes("BRACKENHOLT_API_KEY") && !environment.includes(KEY), `web process ${pid}`);
  }
});

// Last: it ends the program.
test("after kill -9 of the program no program of its pane runs within 5 s", async () => {
  const started = {
    setsid: `setsid sh -c 'echo $$ > ${join(out, "setsid.pid")}; exec sleep 1000' &`,
    nohup: `nohup sh -c 'echo $$ > ${join(out, "nohup.pid")}; exec sleep 1000' >/dev/null 2>&1 &`,
    trap: `sh -c 'trap "" HUP; echo $$ > ${join(out, "trap.pid")}; while :; do sleep 1; done' &`,
  };
  for (const line of Object.values(started)) await typeKeys(app, `${line}${ENTER}`);
  const pids = [];
  for (const name of Object.keys(started)) pids.push(Number(await until(() => readOut(`${name}.pid`), `the pid of ${name}`)));
  assert.ok(pids.every(alive));

  const program = app.programPid();
  assert.ok(program, "the program's process");
  process.kill(program, "SIGKILL");
  await until(() => !alive(program), "the program's end", 5000);
  // Nothing else ends them: the harness's own clean-up comes only after this check.
  await until(() => pids.every((pid) => !alive(pid)), `the end of ${pids.filter(alive).join(" ")}`, 5000);
});
