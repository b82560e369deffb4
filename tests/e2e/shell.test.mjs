// The application shell: its windows, the app scheme and the page bridge.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startApp } from "./lib/app.mjs";

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

test("the boot page is served from the app scheme", async () => {
  assert.equal(await app.script("return location.href"), "quillmoor://localhost/index.html");
  assert.equal(await app.script("return document.title"), "Quillmoor");
  assert.equal(await app.script("return window.isSecureContext"), true);
  // The embedded entry script and stylesheet were found and applied.
  await app.waitFor("return document.querySelector('#root') && !document.querySelector('.qm-boot-spinner')");
  const sheets = await app.script("return [...document.styleSheets].filter((s) => /\\/assets\\/index-.*\\.css$/.test(s.href || '')).length");
  assert.equal(sheets, 1);
  await app.screenshot("shell-main");
});

test("a path that names no file answers the boot page", async () => {
  const r = await app.evaluate(`
    const answer = await fetch("/settings");
    const boot = await fetch("/index.html").then((x) => x.text());
    return { status: answer.status, type: answer.headers.get("content-type"), same: (await answer.text()) === boot };`);
  assert.deepEqual(r, { status: 200, type: "text/html", same: true });
  const script = await app.evaluate(`
    const src = document.querySelector('script[type="module"]').getAttribute("src");
    const answer = await fetch(src);
    return [answer.status, answer.headers.get("content-type")];`);
  assert.deepEqual(script, [200, "text/javascript"]);
});

test("the two windows exist with their sizes and titles", async () => {
  const windows = await app.windows();
  const main = windows.find((w) => w.title === "Quillmoor" && w.width === 1500);
  const overlay = windows.find((w) => w.title === "Voice Capture");
  assert.ok(main, JSON.stringify(windows));
  assert.deepEqual([main.width, main.height, main.mapped], [1500, 950, true]);
  assert.ok(overlay, JSON.stringify(windows));
  assert.deepEqual([overlay.width, overlay.height, overlay.mapped], [220, 78, false]);
});

test("the bridge answers with plain error texts", async () => {
  assert.equal(await app.script("return window.__QUILLMOOR__.label"), "main");
  await assert.rejects(app.evaluate(`return await window.__QUILLMOOR__.invoke("nope", {})`), {
    message: "Command nope not found",
  });
  const kind = await app.evaluate(`
    try { await window.__QUILLMOOR__.invoke("nope", {}); } catch (e) { return typeof e; }`);
  assert.equal(kind, "string");
  // A facility command outside the grant is refused, and the window stays as it is.
  await assert.rejects(app.evaluate(`return await window.__QUILLMOOR__.invoke("plugin:window|set_size", {})`), {
    message: "Command plugin:window|set_size not allowed by ACL",
  });
  // Event subscriptions are granted and answer an unsubscribe function.
  const unlisten = await app.evaluate(`
    const stop = await window.__QUILLMOOR__.listen("terminal-output", () => {});
    stop();
    return typeof stop;`);
  assert.equal(unlisten, "function");
});

test("frames inside the page get no bridge", async () => {
  const inFrame = await app.evaluate(`
    const frame = document.createElement("iframe");
    frame.srcdoc = "<p>frame</p>";
    document.body.appendChild(frame);
    // The shell refuses the app's own origin in frames: the frame may keep its first empty document.
    await new Promise((resolve) => {
      frame.addEventListener("load", resolve, { once: true });
      setTimeout(resolve, 1500);
    });
    const seen = "__QUILLMOOR__" in frame.contentWindow;
    frame.remove();
    return seen;`);
  assert.equal(inFrame, false);
});

test("local storage is kept across a restart", async () => {
  await app.script("localStorage.setItem('ovl-e2e-check', 'kept')");
  await app.restart();
  assert.equal(await app.script("return localStorage.getItem('ovl-e2e-check')"), "kept");
});

test("back-end events reach the page's listeners", async () => {
  const status = await app.evaluate(`
    const q = window.__QUILLMOOR__;
    let stop;
    const seen = new Promise((resolve) => {
      q.listen("terminal-status", (e) => {
        if (e.payload.paneId === "e2e-events") resolve(e.payload.status);
      }).then((s) => { stop = s; });
    });
    while (!stop) await new Promise((r) => setTimeout(r, 10));
    await q.invoke("spawn_shell", { paneId: "e2e-events", cwd: "/tmp" });
    const timeout = new Promise((_, reject) => setTimeout(() => reject("no terminal-status event"), 10000));
    const first = await Promise.race([seen, timeout]);
    stop();
    await q.invoke("kill_process", { paneId: "e2e-events" }).catch(() => {});
    return first;`);
  assert.equal(status, "running");
});

test("a double press on a drag region toggles maximize", async () => {
  await app.script(`const d = document.createElement("div");
    d.id = "e2e-drag";
    d.setAttribute("data-quillmoor-drag-region", "");
    d.style.cssText = "position:fixed;left:300px;top:300px;width:200px;height:40px;z-index:99999";
    document.body.appendChild(d);`);
  const origin = { "element-6066-11e4-a52e-4f735466cecf": await app.find("#e2e-drag") };
  const press = [
    { type: "pointerDown", button: 0 },
    { type: "pointerUp", button: 0 },
  ];
  const doublePress = () =>
    app.driver.session("POST", "/actions", {
      actions: [
        { type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
          actions: [{ type: "pointerMove", origin, x: 0, y: 0 }, ...press, ...press] },
      ],
    });
  const size = () => app.script("return [window.innerWidth, window.innerHeight]");
  await doublePress();
  await app.waitFor("return window.innerWidth > 1500");
  assert.notDeepEqual(await size(), [1500, 950]);
  // Presses within the double-click time of the last ones would count as a triple click.
  await new Promise((r) => setTimeout(r, 800));
  await doublePress();
  await app.waitFor("return window.innerWidth === 1500");
  assert.deepEqual(await size(), [1500, 950]);
  await app.script("document.getElementById('e2e-drag').remove()");
});

// Last: it ends the program. The hidden overlay window does not keep it alive.
test("closing the main window ends the program", async () => {
  assert.equal(app.programRunning(), true);
  await app.script("window.__QUILLMOOR__.window.close(); return null").catch(() => {});
  const deadline = Date.now() + 5000;
  while (app.programRunning() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  assert.equal(app.programRunning(), false);
});
