// The workspace survives a restart as the settings value "workspaceState", and provider-account
// values live in the credential store, never in that value.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, test } from "node:test";
import { startApp } from "./lib/app.mjs";

const SECRET = "sk-e2e-persistence-4711";
const layoutButton = (layout) => `[title="Cycle terminal layout (${layout})"]`;

// The runner's private D-Bus session has no Secret Service: start an unlocked keyring in it.
function ensure_keyring() {
  const owned = () => {
    try {
      return execFileSync(
        "dbus-send",
        ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
          "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
        { encoding: "utf8" },
      ).includes("boolean true");
    } catch {
      return false;
    }
  };
  if (owned()) return;
  execFileSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], { input: "pw", stdio: ["pipe", "ignore", "ignore"] });
  for (let i = 0; i < 50 && !owned(); i++) execFileSync("sleep", ["0.1"]);
  assert.ok(owned(), "the keyring daemon did not start");
}

function stored_workspace_text(app) {
  const file = join(app.dataDir, "dev.quillmoor.app", "quillmoor.sqlite");
  return execFileSync("sqlite3", [file, "SELECT valueJson FROM settings WHERE key = 'workspaceState'"], {
    encoding: "utf8",
  }).trim();
}

async function wait_for_stored(app, check, what) {
  const deadline = Date.now() + 10000;
  let text = "";
  for (;;) {
    try {
      text = stored_workspace_text(app);
    } catch {
      text = "";
    }
    if (text && check(text)) return text;
    if (Date.now() > deadline) assert.fail(`stored workspaceState never ${what}: ${text}`);
    await sleep(100);
  }
}

let app;
before(async () => {
  ensure_keyring();
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

test("a change made in the program is still there after a restart", async () => {
  await app.waitFor(`return !!document.querySelector('${layoutButton("auto")}')`);
  await app.click(layoutButton("auto"));
  await app.click(layoutButton("two"));
  await app.waitFor(`return !!document.querySelector('${layoutButton("three")}')`);
  await wait_for_stored(app, (t) => JSON.parse(t).terminalLayout === "three", "held the new layout");

  await app.restart();
  await app.waitFor(`return !!document.querySelector('${layoutButton("three")}')`);
});

test("provider-account values leave the stored document and come back from the credential store", async () => {
  // A document written with a value in it, as an older build might have left it.
  const doc = JSON.parse(await wait_for_stored(app, () => true, "existed"));
  doc.terminalLayout = "four";
  doc.settings.providerAccounts[0].env = { OPENAI_API_KEY: SECRET };
  const accountId = doc.settings.providerAccounts[0].id;
  await app.evaluate(`await window.__QUILLMOOR__.invoke("update_settings", { key: "workspaceState", value: arguments[0] });`, doc);

  await app.restart();
  await app.waitFor(`return !!document.querySelector('${layoutButton("four")}')`);
  const rewritten = await wait_for_stored(app, (t) => !t.includes(SECRET), "dropped the value");
  const account = JSON.parse(rewritten).settings.providerAccounts.find((a) => a.id === accountId);
  assert.deepEqual(account.env, { OPENAI_API_KEY: "" });

  const kept = await app.evaluate(
    `return await window.__QUILLMOOR__.invoke("get_provider_account_secrets", { accountId: arguments[0] });`,
    accountId,
  );
  assert.deepEqual(kept, { OPENAI_API_KEY: SECRET });

  // Another run neither loses the value nor writes it back into the document.
  await app.restart();
  await app.waitFor(`return !!document.querySelector('${layoutButton("four")}')`);
  await app.click(layoutButton("four"));
  const after_change = await wait_for_stored(app, (t) => JSON.parse(t).terminalLayout === "auto", "held the change");
  assert.ok(!after_change.includes(SECRET));
  assert.match(after_change, /"OPENAI_API_KEY":""/);

  await app.evaluate(`await window.__QUILLMOOR__.invoke("delete_provider_account_secrets", { accountId: arguments[0] });`, accountId);
});
