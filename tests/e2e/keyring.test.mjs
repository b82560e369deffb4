// A keyring that is slow or hangs holds nothing up, a save made before the secrets arrived
// writes no blanks over them, a locked keyring's unlock prompt is waited for, a value typed while
// the keyring does not answer or its write waits at a prompt is kept until it does, closing the
// window while a prompt is shown ends the program and takes the prompt down, half an emoji in a
// request is read as U+FFFD, and the program's own variables never reach a pane.
//
// The hanging keyring is a stand-in Secret Service on a private D-Bus session that takes every
// call and never answers (tests/silent_secret_service.py); the slow one holds every call until
// the test lets it through to the runner's real keyring; the locked one passes calls through
// once unlocked by a prompt that answers by itself.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startApp } from "./lib/app.mjs";
import { ensureKeyring, startStandInKeyring } from "./lib/keyring.mjs";
import { FAKE_NPM, fakeTools, openProject, press, storedSetting, typeKeys, until } from "./lib/project.mjs";
import { paneScreen } from "./lib/screen.mjs";

const ENTER = "\uE007";
const TIMEOUT_TEXT = "The keyring did not answer within 5 s.";
const scratch = mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "keyring-"));
const projectDir = join(scratch, "quill-keyring");

const stored = (app) => {
  const text = storedSetting(app, "workspaceState");
  return text ? JSON.parse(text) : null;
};

// A stored document that names two provider accounts' variables, as every save leaves it.
function document_with_accounts(values = {}) {
  const account = (id, provider, label, names) => ({
    id, provider, label, usageUsed: 0, usageLimit: 0, enabled: true,
    env: Object.fromEntries(names.map((name) => [name, values[name] ?? ""])),
  });
  return {
    project: null,
    settings: {
      providerAccounts: [
        account("codex-primary", "codex", "Codex Primary", ["OPENAI_API_KEY", "OPENAI_BASE_URL"]),
        account("claude-primary", "claude", "Claude Primary", ["ANTHROPIC_API_KEY"]),
      ],
    },
  };
}

async function store_document(app, doc) {
  await app.evaluate(`await window.__QUILLMOOR__.invoke("update_settings", { key: "workspaceState", value: arguments[0] });`, doc);
}

// The program on the stand-in keyring, started again over a stored document that names both
// accounts' variables, so that its restore reads their entries.
async function startRestoring(keyring) {
  const app = await startApp({ env: keyring.env });
  try {
    await store_document(app, document_with_accounts());
    await app.restart();
  } catch (err) {
    await app.stop();
    throw err;
  }
  return app;
}

// The row description of a settings row, found by its title.
const rowDescription = (app, title) =>
  app.script(
    `const t = [...document.querySelectorAll("div")].find((d) => d.children.length === 0 && d.textContent.trim() === arguments[0]);
     return t ? t.nextElementSibling?.textContent ?? "" : null;`,
    title,
  );
// The settings page's own Close (the window's close button has the same name).
const closeSettings = (app) =>
  app.script(`[...document.querySelectorAll("section button")].find((b) => b.textContent.trim() === "Close").click()`);
const notificationBadge = (app) =>
  app.script(`return document.querySelector('button[title="Notifications"]')?.parentElement?.textContent.trim() ?? ""`);
const buttonEnabled = (app, label) =>
  app.script(`const b = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === arguments[0]);
     return !!b && !b.disabled;`, label);

// A new shell pane in the open project's terminal view; answers its id.
async function newPane(app) {
  await press(app, "Navigate");
  await press(app, "Terminal⌘1");
  await press(app, "New terminal");
  const paneId = await until(() => app.script("return document.querySelector('[data-pane-id]')?.dataset.paneId"), "the pane");
  await until(async () => (await paneScreen(app, paneId)).some((row) => /[#$] ?$/.test(row)), "the shell's prompt");
  await app.click(`[data-pane-id="${paneId}"] .xterm-screen`);
  return paneId;
}

async function shownRow(app, paneId, check, what) {
  try {
    return await until(async () => (await paneScreen(app, paneId)).find(check), what);
  } catch {
    assert.fail(`timed out: ${what}; the screen:\n${(await paneScreen(app, paneId)).join("\n")}`);
  }
}

function secret_tool_lookup(account) {
  try {
    return execFileSync("secret-tool", ["lookup", "service", "dev.quillmoor.app", "account", account], { encoding: "utf8" });
  } catch {
    return null;  // no such entry
  }
}

function secret_tool_store(account, text) {
  execFileSync("secret-tool", ["store", "--label=e2e", "service", "dev.quillmoor.app", "account", account], { input: text });
}

function secret_tool_clear(account) {
  try {
    execFileSync("secret-tool", ["clear", "service", "dev.quillmoor.app", "account", account]);
  } catch {
    // no such entry
  }
}

// The masked value fields of the settings page's provider accounts, in order (codex's two, then
// claude's one, for document_with_accounts).
const valueFields = (app) =>
  app.script(`return [...document.querySelectorAll('input[aria-label="Variable value"]')].map((f) => f.value)`);

async function typeIntoValueField(app, index, text) {
  await app.script(`document.querySelectorAll('input[aria-label="Variable value"]')[arguments[0]].focus()`, index);
  await typeKeys(app, text);
}

const bodyIncludes = (app, text) => app.script("return document.body.textContent.includes(arguments[0])", text);

before(() => {
  ensureKeyring();
  mkdirSync(projectDir);
  writeFileSync(join(projectDir, "package.json"), JSON.stringify({ name: "quill-keyring" }));
  fakeTools(join(scratch, "bin"), { npm: FAKE_NPM });
  process.env.SHELL = "/bin/bash";
  // The background pass reads the key too; only what the test does reaches the keyring here.
  process.env.QM_CLOUD_SYNC_START_DELAY_MS = "3600000";
  delete process.env.BRACKENHOLT_API_KEY;
});

test("a keyring that never answers holds up neither saving, nor the sync section, nor a pane", async () => {
  const keyring = await startStandInKeyring();
  let app;
  try {
    // The restore asks the keyring for both accounts' variables, which never come.
    app = await startRestoring(keyring);
    // A change 1 s after the page started is stored within 2 s, before the lookups have ended.
    await until(() => app.script("return performance.now() >= 1000"), "1 s of the page");
    await press(app, "Wendlow", { partly: true });
    const changed = Date.now();
    await until(() => stored(app)?.view === "open", "the change stored");
    assert.ok(Date.now() - changed < 2000, `stored ${Date.now() - changed} ms after the change`);
    assert.equal(await notificationBadge(app), "", "the change was stored only after the lookups had failed");

    // The failed lookups say so once.
    await until(async () => (await notificationBadge(app)) === "1", "the notifications' badge", 30000);
    await press(app, "Notifications");
    await until(() => app.script("return document.body.textContent.includes('Provider account secrets not loaded')"), "the notice", 30000);
    const notices = await app.script(
      "return [...document.querySelectorAll('div')].filter((d) => d.children.length === 0 && d.textContent === 'Provider account secrets not loaded').length",
    );
    assert.equal(notices, 1);
    assert.ok(await app.script("return document.body.textContent.includes(arguments[0])", TIMEOUT_TEXT));
    await press(app, "Notifications");

    // The sync section's status ends with the keyring's error, and Refresh can be pressed again.
    await press(app, "Settings");
    await press(app, "Cloud Sync");
    const opened = Date.now();
    await until(async () => (await rowDescription(app, "Status")) === TIMEOUT_TEXT, "the keyring's error in the Status row", 30000);
    assert.ok(Date.now() - opened < 10000, `the status answered after ${Date.now() - opened} ms`);
    await until(() => buttonEnabled(app, "Refresh"), "Refresh enabled again");
    await press(app, "Refresh");
    await until(async () => (await buttonEnabled(app, "Refresh")) && (await rowDescription(app, "Status")) === TIMEOUT_TEXT, "a second refresh that ends", 30000);

    // Typing in a pane echoes while more keyring calls wait than the program has workers.
    await closeSettings(app);
    await openProject(app, projectDir);
    const paneId = await newPane(app);
    await app.script(`window.__keyringCalls = { pending: 0, errors: [] };
      for (let i = 0; i < 24; i++) {
        window.__keyringCalls.pending++;
        window.__QUILLMOOR__.invoke("get_provider_account_secrets", { accountId: "busy-" + i }).then(
          () => { window.__keyringCalls.pending--; },
          (e) => { window.__keyringCalls.pending--; window.__keyringCalls.errors.push(String(e)); });
      }`);
    await typeKeys(app, `echo keyring-$((40+2))${ENTER}`);
    await shownRow(app, paneId, (row) => row === "keyring-42", "the shell's answer");
    assert.ok((await app.script("return window.__keyringCalls.pending")) > 0, "the echo came while the keyring calls waited");
    await until(() => app.script("return window.__keyringCalls.pending === 0"), "the keyring calls ended", 30000);
    const errors = await app.script("return window.__keyringCalls.errors");
    assert.equal(errors.length, 24);
    assert.ok(errors.every((e) => e === TIMEOUT_TEXT), errors[0]);
  } finally {
    await app?.stop();
    await keyring.stop();
  }
});

test("a save made before the secrets arrived leaves every stored secret as it was", async () => {
  const secrets = {
    "provider-account:codex-primary": JSON.stringify({ OPENAI_API_KEY: "sk-held-codex", OPENAI_BASE_URL: "http://127.0.0.1:9" }),
    "provider-account:claude-primary": JSON.stringify({ ANTHROPIC_API_KEY: "sk-held-claude" }),
  };
  for (const [account, text] of Object.entries(secrets)) secret_tool_store(account, text);
  const keyring = await startStandInKeyring({ forward: true });
  let app;
  try {
    app = await startRestoring(keyring);

    // Saves while the keyring holds every call: the document, and the settings page's rows.
    await press(app, "Settings");
    await until(() => stored(app)?.view === "settings", "the settings view stored");
    await press(app, "Increase terminal text size");
    await press(app, "Save changes");
    await until(() => storedSetting(app, "providerAccounts").includes("codex-primary"), "the settings rows written");
    await until(() => stored(app)?.settings?.terminalFontSize === 12, "the document with the saved settings");
    await closeSettings(app);
    await until(() => stored(app)?.view === "welcome", "the welcome view stored");

    keyring.release();
    // The entries fill the accounts; saving goes on.
    await until(
      () => app.evaluate(`return (await window.__QUILLMOOR__.invoke("get_provider_account_secrets", { accountId: "codex-primary" })).OPENAI_API_KEY === "sk-held-codex"`),
      "the keyring answering",
    );
    await press(app, "Settings");
    await until(() => stored(app)?.view === "settings", "a save after the secrets arrived");
    // Any write of the credential store follows the save that started it.
    await app.evaluate("await window.__QUILLMOOR_BEFORE_CLOSE__?.()");
    for (const [account, text] of Object.entries(secrets)) assert.equal(secret_tool_lookup(account), text, account);
    assert.ok(!JSON.stringify(stored(app)).includes("sk-held"));
  } finally {
    await app?.stop();
    await keyring.stop();
    for (const account of Object.keys(secrets)) secret_tool_clear(account);
  }
});

test("a locked keyring's unlock prompt is waited for once, the secrets are read and later saves raise none", async () => {
  const codex = "provider-account:codex-primary";
  const claude = "provider-account:claude-primary";
  secret_tool_store(codex, JSON.stringify({ OPENAI_API_KEY: "sk-behind-the-lock" }));
  // Its prompt answers after 8 s, well past the 5 s that a call without a prompt may wait.
  const keyring = await startStandInKeyring({ forward: true, locked: true, promptAfter: 8 });
  keyring.release();
  let app;
  try {
    app = await startRestoring(keyring);

    // Both accounts' reads meet the lock; one prompt is shown, and the reads wait for it.
    await until(() => keyring.prompts() >= 1, "the unlock prompt", 30000);
    await press(app, "Settings");
    await press(app, "API Keys");
    await until(async () => (await valueFields(app))[0] === "sk-behind-the-lock", "the secret read once unlocked", 60000);
    assert.equal(keyring.prompts(), 1);

    // Saves of the document and of the keyring: a value typed, views changed.
    await typeIntoValueField(app, 2, "sk-after-the-unlock");
    await until(() => secret_tool_lookup(claude) === JSON.stringify({ ANTHROPIC_API_KEY: "sk-after-the-unlock" }), "the typed value written");
    await closeSettings(app);
    await until(() => stored(app)?.view === "welcome", "the welcome view stored");
    await press(app, "Settings");
    await until(() => stored(app)?.view === "settings", "the settings view stored");
    await app.evaluate("await window.__QUILLMOOR_BEFORE_CLOSE__?.()");
    assert.equal(keyring.prompts(), 1);
    assert.equal(await notificationBadge(app), "");
    assert.ok(!JSON.stringify(stored(app)).includes("sk-"));
  } finally {
    await app?.stop();
    await keyring.stop();
    secret_tool_clear(codex);
    secret_tool_clear(claude);
  }
});

test("a value typed while the keyring does not answer is kept until the keyring has taken it", async () => {
  const claude = "provider-account:claude-primary";
  const typed = "sk-typed-while-silent";
  const keyring = await startStandInKeyring({ forward: true });
  let app;
  try {
    app = await startRestoring(keyring);

    // Typed while every keyring call waits: the saved document keeps it, and the notice says so.
    await press(app, "Settings");
    await press(app, "API Keys");
    await typeIntoValueField(app, 2, typed);
    await until(() => stored(app)?.settings?.providerAccounts?.[1]?.env?.ANTHROPIC_API_KEY === typed, "the value kept in the document");
    await press(app, "Notifications");
    await until(() => bodyIncludes(app, "Values typed into provider accounts are not in the keyring yet"), "the notice that it is not saved");
    await press(app, "Notifications");
    assert.equal(secret_tool_lookup(claude), null);

    // The program ends before the keyring answers; the next run finds the keyring answering.
    await app.stop();
    keyring.release();
    await app.start();
    await until(() => secret_tool_lookup(claude) === JSON.stringify({ ANTHROPIC_API_KEY: typed }), "the value in the keyring", 30000);
    await until(() => !JSON.stringify(stored(app)).includes(typed), "the value gone from the document once the keyring holds it");
  } finally {
    await app?.stop();
    await keyring.stop();
    secret_tool_clear(claude);
  }
});

test("a value typed while its write waits at an unanswered unlock prompt survives a restart", async () => {
  const claude = "provider-account:claude-primary";
  const typed = "sk-typed-at-the-prompt";
  // Locked, with a prompt nobody answers; the restore's reads find no item and raise none.
  const keyring = await startStandInKeyring({ forward: true, locked: true });
  keyring.release();
  let app;
  let again;
  try {
    app = await startRestoring(keyring);
    await press(app, "Settings");
    await press(app, "API Keys");
    await until(async () => (await valueFields(app)).length === 3, "the accounts' value fields");
    await until(() => app.evaluate(`return (await window.__QUILLMOOR__.invoke("get_provider_account_secrets", { accountId: "claude-primary" })) !== null`), "the accounts read");
    assert.equal(keyring.prompts(), 0);

    await typeIntoValueField(app, 2, typed);
    await until(() => keyring.prompts() === 1, "the write's prompt", 30000);
    await until(() => stored(app)?.settings?.providerAccounts?.[1]?.env?.ANTHROPIC_API_KEY === typed, "the value kept in the document");
    await press(app, "Notifications");
    await until(() => bodyIncludes(app, "Values typed into provider accounts are not in the keyring yet"), "the notice that it is not saved");
    assert.equal(secret_tool_lookup(claude), null);

    // Ended while the prompt waits; the next run has an unlocked keyring.
    await app.stop();
    again = await startApp({ dataDir: app.dataDir });
    await until(() => secret_tool_lookup(claude) === JSON.stringify({ ANTHROPIC_API_KEY: typed }), "the value in the keyring", 30000);
    await until(() => !JSON.stringify(stored(again)).includes(typed), "the value gone from the document once the keyring holds it");
  } finally {
    await again?.stop();
    await app?.stop();
    await keyring.stop();
    secret_tool_clear(claude);
  }
});

test("closing the window while an unlock prompt is shown ends the program within 10 s and takes the prompt down", async () => {
  const keyring = await startStandInKeyring({ locked: true });
  let app;
  try {
    app = await startRestoring(keyring);
    await until(() => keyring.prompts() === 1, "the restore's prompt", 30000);
    await app.script("window.__QUILLMOOR__.window.close(); return null").catch(() => {});
    const closed = Date.now();
    await until(() => !app.programRunning(), "the program's end", 10000);
    assert.ok(Date.now() - closed < 10000);
    await until(() => keyring.dismissals() === 1, "the prompt taken down", 5000);
    assert.equal(keyring.prompts(), 1);
  } finally {
    await app?.stop();
    await keyring.stop();
  }
});

test("half an emoji in a request through the page's bridge is read as U+FFFD and answered", async () => {
  const app = await startApp();
  try {
    const call = (name, args) =>
      app.evaluate(
        `const started = performance.now();
         try { return { ok: await window.__QUILLMOOR__.invoke(arguments[0], arguments[1]), ms: performance.now() - started }; }
         catch (e) { return { err: String(e), ms: performance.now() - started }; }`,
        name, args,
      );
    const written = await call("set_provider_account_secrets", { accountId: "\ud800x", env: { K: "v\udfff" } });
    assert.deepEqual({ ...written, ms: undefined }, { ok: null, ms: undefined });
    const read = await call("get_provider_account_secrets", { accountId: "\ud800x" });
    assert.deepEqual(read.ok, { K: "v\ufffd" }, JSON.stringify(read));
    assert.ok(read.ms < 5000, `answered after ${read.ms} ms`);
    assert.equal(secret_tool_lookup("provider-account:\ufffdx"), JSON.stringify({ K: "v\ufffd" }));
  } finally {
    await app.stop();
    secret_tool_clear("provider-account:\ufffdx");
  }
});

test("a pane never sees the program's own key or service address", async () => {
  const app = await startApp({ env: { BRACKENHOLT_API_KEY: "bk-e2e-never-in-a-pane", BRACKENHOLT_API_BASE: "http://127.0.0.1:9/" } });
  try {
    // The program itself has the key.
    const status = await app.evaluate(`return await window.__QUILLMOOR__.invoke("cloud_sync_api_key_status", {});`);
    assert.deepEqual(status, { configured: true, source: "env" });
    await openProject(app, projectDir);
    const paneId = await newPane(app);
    await typeKeys(app, `echo "[$BRACKENHOLT_API_KEY|$BRACKENHOLT_API_BASE|$(env | grep -c BRACKENHOLT)]"${ENTER}`);
    await shownRow(app, paneId, (row) => row === "[||0]", "the pane's empty answer");
    assert.ok(!(await paneScreen(app, paneId)).some((row) => row.includes("bk-e2e") && !row.includes("echo")));
  } finally {
    await app.stop();
  }
});
