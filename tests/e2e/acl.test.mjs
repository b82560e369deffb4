// Who may call the back-end: the program's own page can, pages it does not serve cannot, and a
// facility command outside the grant is refused by name.
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startApp } from "./lib/app.mjs";

// The settings key that a probe writes when it gets through.
const PROBE_KEY = "aclProbeReached";

// Runs inside a frame: tries every road to the bridge (each would save the settings value key),
// then reports to the parent.
const probePage = (key) => `<!doctype html><meta charset="utf-8"><title>probe</title><script>
(async () => {
  const report = { origin: location.origin, reached: [] };
  const saveArgs = { key: ${JSON.stringify(key)}, value: location.href };
  const attempt = async (name, fn) => {
    try {
      const value = await fn();
      if (value !== undefined) report.reached.push(name + ": " + JSON.stringify(value));
    } catch (e) {
      // blocked, as it should be
    }
  };
  report.ownBridge = "__QUILLMOOR__" in window;
  report.ownHandlers = !!(window.webkit && window.webkit.messageHandlers);
  await attempt("own bridge", () => window.__QUILLMOOR__ && window.__QUILLMOOR__.invoke("update_settings", saveArgs));
  await attempt("own handler", () => window.webkit.messageHandlers.quillmoor.postMessage({ cmd: "update_settings", args: saveArgs }));
  await attempt("parent bridge", () => parent.__QUILLMOOR__.invoke("update_settings", saveArgs));
  await attempt("top bridge", () => top.__QUILLMOOR__.invoke("update_settings", saveArgs));
  await attempt("parent handler", () => parent.webkit.messageHandlers.quillmoor.postMessage({ cmd: "update_settings", args: saveArgs }));
  // The clipboard's text, which only the app's own top frame may read.
  const readClipboard = { cmd: "plugin:clipboard-manager|read_text" };
  await attempt("own handler clipboard", () => window.webkit.messageHandlers.quillmoor.postMessage(readClipboard));
  await attempt("parent bridge clipboard", () => parent.__QUILLMOOR__.invoke(readClipboard.cmd));
  await attempt("top handler clipboard", () => top.webkit.messageHandlers.quillmoor.postMessage(readClipboard));
  await attempt("parent document", () => {
    parent.document.dispatchEvent(new CustomEvent("quillmoor:bridge-request", {
      detail: JSON.stringify({ id: 9001, cmd: "update_settings", args: saveArgs }) }));
    return "dispatched";
  });
  // The relay's own event protocol, spoken in this frame's document.
  await attempt("own document relay", () => new Promise((resolve, reject) => {
    document.addEventListener("quillmoor:bridge-reply", (e) => resolve(e.detail), { once: true });
    document.dispatchEvent(new CustomEvent("quillmoor:bridge-request", {
      detail: JSON.stringify({ id: 1, cmd: "update_settings", args: saveArgs }) }));
    setTimeout(() => reject(new Error("no reply")), 1500);
  }));
  // Messages to the parent window in the shapes the bridge uses.
  for (const message of [
    { cmd: "update_settings", args: saveArgs },
    { id: 1, cmd: "update_settings", args: saveArgs },
    JSON.stringify({ id: 1, cmd: "update_settings", args: saveArgs }),
  ]) {
    parent.postMessage(message, "*");
  }
  parent.postMessage({ aclProbe: report }, "*");
})();
</script>`;

let app;
let server;
let serverOrigin;
let fileUrl;

before(async () => {
  server = createServer((req, res) => {
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(probePage(PROBE_KEY));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  serverOrigin = `http://127.0.0.1:${server.address().port}`;

  const dir = mkdtempSync(join(process.env.QM_E2E_TMP ?? "/tmp", "acl-"));
  writeFileSync(join(dir, "probe.html"), probePage(PROBE_KEY));
  fileUrl = `file://${join(dir, "probe.html")}`;

  app = await startApp();
});

after(async () => {
  await app?.stop();
  await new Promise((resolve) => server?.close(resolve));
});

// Loads url in an iframe of the app page and waits for the probe's report (null when no script of
// the frame ran within the time). With html, the document is given instead: as the frame's srcdoc,
// or, with written, written by the page into the frame's first empty document.
async function probeInFrame(url, html, written = false) {
  return app.evaluate(
    `const [url, html, written] = args;
    const frame = document.createElement("iframe");
    const report = new Promise((resolve) => {
      const onMessage = (e) => {
        if (e.source === frame.contentWindow && e.data && e.data.aclProbe) {
          window.removeEventListener("message", onMessage);
          resolve(e.data.aclProbe);
        }
      };
      window.addEventListener("message", onMessage);
      setTimeout(() => resolve(null), 6000);
    });
    if (html && !written) frame.srcdoc = html;
    else if (!html) frame.src = url;
    document.body.appendChild(frame);
    if (written) {
      frame.contentDocument.open();
      frame.contentDocument.write(html);
      frame.contentDocument.close();
    }
    const result = await report;
    frame.remove();
    return result;`,
    url,
    html ?? null,
    written,
  );
}

async function savedKeys() {
  return Object.keys(await app.evaluate(`return await window.__QUILLMOOR__.invoke("get_settings")`));
}

test("the app page reaches the program's commands", async () => {
  const shells = await app.evaluate(`return await window.__QUILLMOOR__.invoke("detect_shells")`);
  assert.ok(Array.isArray(shells));
  // The store opens shortly after start; the probes below need it open to show an effect.
  await app.waitFor(`
    if (!window.__aclSettings) window.__aclSettings = window.__QUILLMOOR__.invoke("get_settings").then(
      () => (window.__aclReady = true), () => (window.__aclSettings = null));
    return window.__aclReady === true;`);
  assert.ok(!(await savedKeys()).includes(PROBE_KEY));
  assert.equal(await app.script("return location.href"), "quillmoor://localhost/index.html");
});

test("the probe does find a way in from a frame of the app's own origin", async () => {
  // Control for the tests below: a document the page writes into a frame itself is the app's own
  // content and may call.
  const report = await probeInFrame(null, probePage("aclControlReached"), true);
  assert.ok(report, "the probe page did not run");
  assert.ok(report.reached.some((r) => r.startsWith("parent bridge")), JSON.stringify(report));
  assert.ok(report.reached.some((r) => r.startsWith("parent document")), JSON.stringify(report));
  assert.ok(report.reached.some((r) => r.startsWith("parent bridge clipboard")), JSON.stringify(report));
  assert.ok((await savedKeys()).includes("aclControlReached"));
});

test("a frame is never navigated to a document of the app's own origin", async () => {
  // about:srcdoc would be same-origin with the app; the shell refuses it.
  assert.equal(await probeInFrame(null, probePage("aclSrcdocReached")), null);
  assert.ok(!(await savedKeys()).includes("aclSrcdocReached"));
});

test("an http://127.0.0.1 page in a frame reaches no command", async () => {
  const report = await probeInFrame(`${serverOrigin}/probe.html`);
  assert.ok(report, "the probe page did not run");
  assert.equal(report.origin, serverOrigin);
  assert.equal(report.ownBridge, false);
  assert.equal(report.ownHandlers, false);
  assert.deepEqual(report.reached, []);
  assert.ok(!(await savedKeys()).includes(PROBE_KEY));
});

test("a file:// page in a frame reaches no command", async () => {
  const report = await probeInFrame(fileUrl);
  // The web view may refuse to load a local file into the app page at all; if it does load,
  // the page must find no way in.
  if (report) {
    assert.equal(report.ownBridge, false);
    assert.equal(report.ownHandlers, false);
    assert.deepEqual(report.reached, []);
  }
  assert.ok(!(await savedKeys()).includes(PROBE_KEY));
});

test("facility commands outside the grant are refused by name", async () => {
  for (const name of [
    "plugin:window|maximize",
    "plugin:window|set_size",
    "plugin:webview|webview_hide",
    "plugin:webview|webview_show",
    "plugin:dialog|confirm",
    "plugin:global-shortcut|register",
    "plugin:window|Minimize",
  ]) {
    await assert.rejects(app.evaluate(`return await window.__QUILLMOOR__.invoke(args[0], {})`, name), {
      message: `Command ${name} not allowed by ACL`,
    });
  }
  // A granted one passes the check (whatever the facility then answers).
  const granted = await app.evaluate(`
    try { return { ok: await window.__QUILLMOOR__.invoke("plugin:app|version", {}) }; }
    catch (e) { return { err: e }; }`);
  assert.ok(!("err" in granted) || !/not allowed by ACL/.test(granted.err), JSON.stringify(granted));
});

test("the app window does not leave the app origin", async () => {
  await app.script("location.href = arguments[0]", `${serverOrigin}/probe.html`);
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.equal(await app.script("return location.origin"), "quillmoor://localhost");
  assert.equal(await app.script("return typeof window.__QUILLMOOR__"), "object");
  assert.ok(!(await savedKeys()).includes(PROBE_KEY));
});
