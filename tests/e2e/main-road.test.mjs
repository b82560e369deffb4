// The main road in the real program: open a project, confirm a layout, work with an agent and a
// shell side by side, and find the agent's conversation resumed after a restart.
//
// The agent's tool is a small fake `codex` put first on the program's PATH: it prints its
// arguments and a session id line, then echoes what it reads. A fake `npm` keeps the open of the
// project from installing the project-local MCP server's packages over the network.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { mkdirSync, mkdtempSync, realpathSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, test } from "node:test";
import { startApp } from "./lib/app.mjs";
import { ensureKeyring } from "./lib/keyring.mjs";
import { FAKE_NPM, fakeTools, openProject, press, storedSetting as stored_setting, until } from "./lib/project.mjs";

const SESSION_ID = randomUUID();
const ENTER = "\uE007";
const scratch = mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "road-"));
const projectDir = join(scratch, `atlas-${process.pid}`);

function prepare_fixture() {
  mkdirSync(projectDir);
  writeFileSync(join(projectDir, "package.json"), JSON.stringify({ scripts: { test: "node --test" } }));
  writeFileSync(join(projectDir, "index.js"), "console.log('atlas');\n");
  fakeTools(join(scratch, "bin"), {
    codex: `#!/bin/sh
printf 'FAKE-CODEX-ARGS: %s\\n' "$*"
printf 'session id: %s\\n' '${SESSION_ID}'
while IFS= read -r line; do printf 'codex heard: %s\\n' "$line"; done
`,
    npm: FAKE_NPM,
  });
}

// Collects every pane's output from the bridge's output events, where the pane views take it.
async function capture_output(app) {
  await app.evaluate(`
    window.__roadOutput = {};
    await window.__QUILLMOOR__.listen("terminal-output", ({ payload }) => {
      const { paneId, data } = payload;
      window.__roadOutput[paneId] = (window.__roadOutput[paneId] || "") + data;
    });`);
}

async function pane_output(app, paneId) {
  const raw = (await app.script("return (window.__roadOutput || {})[arguments[0]] || ''", paneId)) ?? "";
  return raw.replace(/\x1b\][^\x07\x1b]*(\x07|\x1b\\)/g, "").replace(/\x1b\[[0-9;?]*[ -\/]*[@-~]/g, "").replace(/\r/g, "");
}

// A screenshot of what the page shows now: two animation frames let the last change be painted.
async function snap(app, name) {
  await app.evaluate("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
  await sleep(250);
  return app.screenshot(name);
}

const pane_ids = (app) => app.script("return [...document.querySelectorAll('[data-pane-id]')].map((el) => el.dataset.paneId)");

async function wait_for_output(app, paneId, needle, what) {
  return until(async () => (await pane_output(app, paneId)).includes(needle), `${what}: ${needle}`);
}

async function type_into_pane(app, paneId, text) {
  await app.type(`[data-pane-id="${paneId}"] textarea.xterm-helper-textarea`, text);
}

let app;
before(async () => {
  // The restored workspace reads the provider accounts' values from the credential store.
  ensureKeyring();
  prepare_fixture();
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

test("open a project, confirm a layout, and work with an agent and a shell", async () => {
  await capture_output(app);
  await openProject(app, projectDir);

  // The layout view: one agent, the codex tool.
  await press(app, "One terminal, one agent.");
  await until(() => app.script("return document.querySelectorAll('li[data-slot]').length === 1"), "one card");
  assert.match(await app.script("return document.body.textContent"), /1 codex.*1 total/);
  assert.match(await app.script("return document.body.textContent"), /1 agent ready/);
  await snap(app, "main-road-layout");
  await press(app, "Launch");

  // The agent pane starts its tool, which reports its session.
  await until(async () => (await pane_ids(app)).length === 1, "the agent pane");
  const [agentPane] = await pane_ids(app);
  await wait_for_output(app, agentPane, `session id: ${SESSION_ID}`, "the agent's tool");
  // The server is named by its absolute path, whatever folder the tool runs in.
  const startScript = `${realpathSync(projectDir)}/.quillmoor/mcp-server/start-quillmoor-mcp.sh`;
  assert.ok(
    (await pane_output(app, agentPane)).includes(
      `FAKE-CODEX-ARGS: -c mcp_servers.quillmoor.command='/bin/sh' -c mcp_servers.quillmoor.args=['${startScript}']`,
    ),
    await pane_output(app, agentPane),
  );
  assert.doesNotMatch(await pane_output(app, agentPane), /FAKE-CODEX-ARGS: .*resume/);

  // A shell beside it.
  await app.click(`[data-pane-id="${agentPane}"] button[title="Split right"]`);
  await until(async () => (await pane_ids(app)).length === 2, "the shell pane");
  const shellPane = (await pane_ids(app)).find((id) => id !== agentPane);
  await until(() => app.script("return document.querySelectorAll('.terminal-floating-chip').length === 2"), "two running panes");

  await type_into_pane(app, shellPane, `echo shell-says-$((6 * 7))${ENTER}`);
  await wait_for_output(app, shellPane, "shell-says-42", "the shell's answer");
  await type_into_pane(app, agentPane, `hello agent${ENTER}`);
  await wait_for_output(app, agentPane, "codex heard: hello agent", "the agent's echo");
  await snap(app, "main-road-workspace");

  // The session id the pane printed is saved with the agent.
  const saved = await until(() => {
    const text = stored_setting(app, "workspaceState");
    return text && JSON.parse(text).agents?.[0]?.sessionId === SESSION_ID ? JSON.parse(text) : null;
  }, "the saved session id");
  assert.equal(saved.panes.length, 2);
  assert.equal(saved.panes.filter((p) => p.agentId).length, 1);
});

test("the settings page saves its working copy", async () => {
  await press(app, "Settings");
  await until(() => app.script("return !!document.querySelector('nav[aria-label=\"Settings navigation\"]')"), "the settings page");
  await press(app, "Increase terminal text size");
  await press(app, "Save changes");
  await until(() => app.script("return document.body.textContent.includes('Settings saved.')"), "the saved message");
  assert.equal(stored_setting(app, "terminalFontSize"), "12");
  const accounts = JSON.parse(stored_setting(app, "providerAccounts"));
  assert.deepEqual(accounts.map((a) => a.id), ["codex-primary", "claude-primary"]);
  await snap(app, "main-road-settings");
  // The page's own Close, not the window's.
  await app.script(`[...document.querySelectorAll("main button")].find((b) => b.textContent.trim() === "Close").click()`);
  await until(async () => (await pane_ids(app)).length === 2, "back in the workspace");
});

test("after a restart the agent resumes the session its pane printed", async () => {
  await app.restart();
  await capture_output(app);
  await press(app, "Wendlow", { partly: true });
  await press(app, basename(projectDir), { partly: true });
  await until(async () => (await pane_ids(app)).length === 2, "the restored panes");

  const panes = JSON.parse(stored_setting(app, "workspaceState")).panes;
  const agentPane = panes.find((p) => p.agentId).id;
  const shellPane = panes.find((p) => !p.agentId).id;
  await wait_for_output(app, agentPane, `resume ${SESSION_ID}`, "the resumed tool");
  assert.match(await pane_output(app, agentPane), new RegExp(`FAKE-CODEX-ARGS: .* resume ${SESSION_ID}`));
  await type_into_pane(app, shellPane, `echo again-$((2 + 3))${ENTER}`);
  await wait_for_output(app, shellPane, "again-5", "the restored shell");
});
