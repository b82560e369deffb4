// The shell's facilities that the front-end uses: child web views of outside pages laid over the
// window, the message box, and the answers for commands outside the grant or not implemented.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, test } from "node:test";
import { startApp } from "./lib/app.mjs";

const PROBE_KEY = "facilityProbeReached";
const DOWNLOAD_NAME = "qm-e2e-download.bin";

// A magenta page that tries every road to the program, then reports what it found, its size and
// every press it gets to the test server.
const childPage = `<!doctype html><meta charset="utf-8"><title>child</title>
<style>html,body{margin:0;height:100%;background:#f0f}</style><script>
(async () => {
  const id = new URLSearchParams(location.search).get("id");
  const send = (r) => fetch("/report", { method: "POST", body: JSON.stringify({ id, ...r }) });
  const saveArgs = { key: ${JSON.stringify(PROBE_KEY)}, value: location.href };
  const reached = [];
  const attempt = async (name, fn) => {
    try {
      const value = await fn();
      if (value !== undefined) reached.push(name + ": " + JSON.stringify(value));
    } catch {
      // blocked, as it should be
    }
  };
  await attempt("bridge", () => window.__QUILLMOOR__ && window.__QUILLMOOR__.invoke("update_settings", saveArgs));
  await attempt("handler", () => window.webkit.messageHandlers.quillmoor.postMessage({ cmd: "update_settings", args: saveArgs }));
  await attempt("relay", () => new Promise((resolve, reject) => {
    document.addEventListener("quillmoor:bridge-reply", (e) => resolve(e.detail), { once: true });
    document.dispatchEvent(new CustomEvent("quillmoor:bridge-request", {
      detail: JSON.stringify({ id: 1, cmd: "update_settings", args: saveArgs }) }));
    setTimeout(() => reject(new Error("no reply")), 1000);
  }));
  let popup;
  try { popup = window.open("/popup?from=" + id) === null ? "null" : "window"; } catch (e) { popup = "threw"; }
  let notification;
  try { notification = await Notification.requestPermission(); } catch (e) { notification = "threw"; }
  addEventListener("resize", () => send({ kind: "size", width: innerWidth, height: innerHeight }));
  addEventListener("mousedown", (e) => send({ kind: "press", x: e.clientX, y: e.clientY }));
  send({
    kind: "loaded",
    width: innerWidth,
    height: innerHeight,
    bridge: "__QUILLMOOR__" in window,
    handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillmoor),
    reached,
    popup,
    notification,
  });
})();
</script>`;

// Tries to download a file twice (a download link, then a navigation to it), then goes on to a
// page of the same site.
const downloadPage = `<!doctype html><meta charset="utf-8"><title>download</title><body><script>
  const id = new URLSearchParams(location.search).get("id");
  const a = document.createElement("a");
  a.href = "/${DOWNLOAD_NAME}";
  a.download = "${DOWNLOAD_NAME}";
  document.body.appendChild(a);
  a.click();
  setTimeout(() => { location.href = "/${DOWNLOAD_NAME}"; }, 300);
  setTimeout(() => { location.href = "/child?id=" + id; }, 1500);
</script>`;

let app;
let server;
let origin;
const reports = [];
const hits = [];
let mainWindow;
let downloads;

before(async () => {
  server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    hits.push(url.pathname);
    if (url.pathname === "/report") {
      let body = "";
      req.on("data", (c) => (body += c));
      req.on("end", () => {
        reports.push(JSON.parse(body));
        res.writeHead(204).end();
      });
      return;
    }
    if (url.pathname === `/${DOWNLOAD_NAME}`) {
      res.writeHead(200, {
        "content-type": "application/octet-stream",
        "content-disposition": `attachment; filename="${DOWNLOAD_NAME}"`,
      });
      res.end(Buffer.alloc(4096, 7));
      return;
    }
    const page = url.pathname === "/dl" ? downloadPage : childPage;
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(page);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  // A download folder of the test's own, so a download that got through would land where it is seen.
  const config = process.env.XDG_CONFIG_HOME;
  if (config) {
    downloads = join(process.env.QM_E2E_TMP, "downloads");
    mkdirSync(downloads, { recursive: true });
    mkdirSync(config, { recursive: true });
    writeFileSync(join(config, "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  }
  app = await startApp();
  mainWindow = (await app.windows()).find((w) => w.title === "Quillmoor" && w.mapped && w.width >= 1100);
  assert.ok(mainWindow, "no main window");
});

after(async () => {
  await app?.stop();
  await new Promise((resolve) => server?.close(resolve));
});

const invoke = (cmd, args) => app.evaluate(`return await window.__QUILLMOOR__.invoke(args[0], args[1])`, cmd, args);

// The first report from index `from` on that fits.
async function report(pred, what, { timeoutMs = 10000, from = 0 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const found = reports.slice(from).find(pred);
    if (found) return found;
    if (Date.now() > deadline) throw new Error(`no report: ${what}; got ${JSON.stringify(reports)}`);
    await sleep(50);
  }
}

function contentOrigin() {
  const info = execFileSync("xwininfo", ["-id", mainWindow.id], { encoding: "utf8" });
  return [Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]), Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1])];
}

// A real press at a point of the window's content area, through the X server.
async function pressAt(x, y) {
  const [ox, oy] = contentOrigin();
  // No --sync: it waits for a motion that never comes when the pointer is already there.
  execFileSync("xdotool", ["mousemove", String(ox + x), String(oy + y), "click", "1"]);
}

// Presses that reach the app page itself land on a sheet above everything it shows.
async function catchPagePresses() {
  await app.script(`window.__presses = [];
    const sheet = document.createElement("div");
    sheet.style.cssText = "position:fixed;inset:0;z-index:2147483647";
    sheet.addEventListener("mousedown", (e) => { e.preventDefault(); window.__presses.push([e.clientX, e.clientY]); });
    document.body.appendChild(sheet);`);
}

async function pagePresses() {
  return app.script("return window.__presses");
}

async function savedKeys() {
  return Object.keys(await invoke("get_settings", {}));
}

const createArgs = (label, url, [x, y, width, height]) => ({
  windowLabel: "main",
  options: { url, x, y, width, height, transparent: false, focus: false, label },
});

test("a child web view shows an outside page over the window, moves, resizes and closes", async () => {
  await catchPagePresses();
  const label = `ovl-browser-${Date.now()}-0`;
  assert.equal(await invoke("plugin:webview|create_webview", createArgs(label, `${origin}/child?id=a`, [100, 120, 400, 300])), null);
  const loaded = await report((r) => r.id === "a" && r.kind === "loaded", "child page a loaded");
  assert.deepEqual([loaded.width, loaded.height], [400, 300]);

  // It sits where it was put: a press there reaches the child page, not the app page.
  await pressAt(110, 130);
  assert.deepEqual(
    (({ x, y }) => [x, y])(await report((r) => r.id === "a" && r.kind === "press", "press in the child")),
    [10, 10],
  );
  assert.deepEqual(await pagePresses(), []);

  assert.equal(await invoke("plugin:webview|set_webview_position", { label, value: { Physical: { x: 700, y: 250 } } }), null);
  assert.equal(await invoke("plugin:webview|set_webview_size", { label, value: { Physical: { width: 300, height: 200 } } }), null);
  await report((r) => r.id === "a" && r.kind === "size" && r.width === 300 && r.height === 200, "child resized to 300x200");
  const mark = reports.length;
  await pressAt(110, 130);
  await app.waitFor("return window.__presses.length === 1");
  assert.deepEqual(await pagePresses(), [[110, 130]]);
  await pressAt(705, 255);
  const moved = await report((r) => r.id === "a" && r.kind === "press", "press in the moved child", { from: mark });
  assert.deepEqual([moved.x, moved.y], [5, 5]);

  // Hidden the browser's way: 1 x 1, far outside the window.
  const hidden = reports.length;
  await invoke("plugin:webview|set_webview_size", { label, value: { Physical: { width: 1, height: 1 } } });
  await invoke("plugin:webview|set_webview_position", { label, value: { Physical: { x: -10000, y: -10000 } } });
  await report((r) => r.id === "a" && r.kind === "size" && r.width === 1 && r.height === 1, "the child at 1 x 1", { from: hidden });
  await pressAt(705, 255);
  await app.waitFor("return window.__presses.length === 2");

  assert.equal(await invoke("plugin:webview|webview_close", { label }), null);
  await assert.rejects(invoke("plugin:webview|webview_close", { label }), { message: `webview \`${label}\` not found` });
  await assert.rejects(
    invoke("plugin:webview|set_webview_position", { label, value: { Physical: { x: 1, y: 1 } } }),
    { message: `webview \`${label}\` not found` },
  );
});

test("the child page gets no bridge and reaches no command, new window or permission", async () => {
  const loaded = await report((r) => r.id === "a" && r.kind === "loaded", "child page a loaded");
  assert.equal(loaded.bridge, false);
  assert.equal(loaded.handler, false);
  assert.deepEqual(loaded.reached, []);
  assert.notEqual(loaded.notification, "granted");
  assert.ok(!hits.some((p) => p === "/popup"), JSON.stringify(hits));
  assert.ok(!(await savedKeys()).includes(PROBE_KEY));
});

test("a child web view navigates freely but downloads nothing", async () => {
  const label = `ovl-browser-${Date.now()}-1`;
  await invoke("plugin:webview|create_webview", createArgs(label, `${origin}/dl?id=dl`, [50, 60, 320, 240]));
  const loaded = await report((r) => r.id === "dl" && r.kind === "loaded", "the download page went on", { timeoutMs: 15000 });
  assert.deepEqual(loaded.reached, []);
  assert.ok(hits.includes(`/${DOWNLOAD_NAME}`), "the page did not try to download");
  await sleep(500);
  const found = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      if (entry.name.includes(DOWNLOAD_NAME)) found.push(join(dir, entry.name));
      if (entry.isDirectory()) walk(join(dir, entry.name));
    }
  };
  walk(process.env.QM_E2E_TMP);
  assert.deepEqual(found, []);
  await invoke("plugin:webview|webview_close", { label });
});

test("child web view requests are checked", async () => {
  const label = `ovl-browser-${Date.now()}-2`;
  const url = `${origin}/child?id=checked`;
  const cases = [
    [{ windowLabel: "main" }, "invalid args `options` for command `create_webview`: command create_webview missing required key options"],
    [{ options: {} }, "invalid args `windowLabel` for command `create_webview`: command create_webview missing required key windowLabel"],
    [createArgs("bad label", url, [0, 0, 10, 10]), "invalid args `options` for command `create_webview`: expected a name of letters, digits, `-`, `/`, `:` and `_`"],
    [{ ...createArgs(label, url, [0, 0, 10, 10]), windowLabel: "nope" }, "window not found"],
    [createArgs("main", url, [0, 0, 10, 10]), "a webview with label `main` already exists"],
    [createArgs(label, "not a url", [0, 0, 10, 10]), `invalid url \`not a url\` for webview \`${label}\``],
  ];
  for (const [args, message] of cases) {
    await assert.rejects(invoke("plugin:webview|create_webview", args), { message });
  }
  await invoke("plugin:webview|create_webview", createArgs(label, url, [0, 0, 10, 10]));
  await assert.rejects(invoke("plugin:webview|create_webview", createArgs(label, url, [0, 0, 10, 10])), {
    message: `a webview with label \`${label}\` already exists`,
  });
  await assert.rejects(invoke("plugin:webview|set_webview_size", { label, value: { Pixels: { width: 1, height: 1 } } }), {
    message: "invalid args `value` for command `set_webview_size`: expected one of `Physical`, `Logical`",
  });
  await assert.rejects(invoke("plugin:webview|set_webview_position", { label, value: { Physical: { x: "1", y: 1 } } }), {
    message: "invalid args `value` for command `set_webview_position`: field `x`: expected a number",
  });
  await invoke("plugin:webview|webview_close", { label });
});

test("a new document in the window closes the child web views the old one placed", async () => {
  const label = `ovl-browser-${Date.now()}-3`;
  await invoke("plugin:webview|create_webview", createArgs(label, `${origin}/child?id=reload`, [100, 120, 400, 300]));
  await report((r) => r.id === "reload" && r.kind === "loaded", "child page loaded");
  await app.script("location.reload()").catch(() => {});
  await app.waitFor("return document.readyState === 'complete' && !!window.__QUILLMOOR__");
  await assert.rejects(invoke("plugin:webview|webview_close", { label }), { message: `webview \`${label}\` not found` });
  await catchPagePresses();
  await pressAt(110, 130);
  await app.waitFor("return window.__presses.length === 1");
  assert.ok(!reports.some((r) => r.id === "reload" && r.kind === "press"));
});

// The X windows titled like the main window, other than it: its message boxes.
async function messageBoxes() {
  return (await app.windows()).filter((w) => w.title === "Quillmoor" && w.mapped && w.id !== mainWindow.id);
}

async function closeBox(box) {
  execFileSync("xdotool", ["windowactivate", "--sync", box.id]);
  execFileSync("xdotool", ["key", "Return"]);
}

async function waitForBox() {
  const deadline = Date.now() + 10000;
  for (;;) {
    const boxes = await messageBoxes();
    if (boxes.length) return boxes[0];
    if (Date.now() > deadline) throw new Error("no message box appeared");
    await sleep(100);
  }
}

test("the message box is modal to the window and answers when closed", async () => {
  await app.script(`window.__box = window.__QUILLMOOR__.invoke("plugin:dialog|message", { message: "Saved." })
    .then((ok) => ({ ok }), (err) => ({ err }));`);
  const box = await waitForBox();
  const transient = execFileSync("xprop", ["-id", box.id, "WM_TRANSIENT_FOR"], { encoding: "utf8" });
  assert.equal(Number(/window id # (0x[0-9a-f]+)/.exec(transient)[1]), Number(mainWindow.id));
  await closeBox(box);
  assert.deepEqual(await app.evaluate("return await window.__box"), { ok: null });
  assert.deepEqual(await messageBoxes(), []);

  // The page's own alert box becomes the same message box; its question box is refused.
  await app.script("alert('From the page')");
  await closeBox(await waitForBox());
  assert.equal(await app.script("return confirm('Really?')"), false);
  await sleep(500);
  assert.deepEqual(await messageBoxes(), []);
  await assert.rejects(invoke("plugin:dialog|message", {}), {
    message: "invalid args `message` for command `message`: command message missing required key message",
  });
});

test("facility commands outside the grant, or not implemented here, say so by name", async () => {
  for (const name of ["plugin:webview|webview_hide", "plugin:dialog|confirm", "plugin:window|set_size"]) {
    await assert.rejects(invoke(name, {}), { message: `Command ${name} not allowed by ACL` });
  }
  for (const name of ["plugin:app|version", "plugin:window|set_focus", "plugin:webview|get_all_webviews"]) {
    await assert.rejects(invoke(name, {}), { message: `Command ${name} is not implemented by this shell` });
  }
});
