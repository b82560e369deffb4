// The app's windows stay on the app's own page whatever the page is told to load, and a window
// whose web process dies shows its page again.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { startApp, webProcesses } from "./lib/app.mjs";

let app;
let server;
let origin;
const requests = [];

// A page that sends its own frame to the app's page and then reports what it can reach.
const framedPage = `<!doctype html><meta charset="utf-8"><title>framed</title><script>
if (location.protocol === "http:") {
  setTimeout(() => { location.href = "quillmoor://localhost/"; }, 50);
}
</script>`;

before(async () => {
  server = createServer((req, res) => {
    requests.push(`${req.method} ${req.url}`);
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(req.url.startsWith("/framed") ? framedPage : "<!doctype html><title>outside</title>outside");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  app = await startApp();
});

after(async () => {
  await app?.stop();
  await new Promise((resolve) => server?.close(resolve));
});

// The page is the same document as before (its marker survived) and its bridge answers.
async function assertStillOnTheApp(marker) {
  assert.equal(await app.script("return location.href"), "quillmoor://localhost/index.html");
  assert.equal(await app.script("return window.__navMarker"), marker);
  const shells = await app.evaluate(`return await window.__QUILLMOOR__.invoke("detect_shells")`);
  assert.ok(Array.isArray(shells));
}

test("the main window refuses every address that is not its own page", async () => {
  const cases = [
    { name: "about:blank", go: `location.href = "about:blank"` },
    { name: "about:srcdoc", go: `location.href = "about:srcdoc"` },
    { name: "an about:blank link", go: `const a = document.createElement("a"); a.href = "about:blank"; document.body.append(a); a.click()` },
    { name: "data:", go: `location.href = "data:text/html,<b>data</b>"` },
    { name: "an http GET", go: `location.href = "${origin}/get"` },
    {
      name: "an http POST with a body",
      go: `const f = document.createElement("form"); f.method = "post"; f.action = "${origin}/post";
           const i = document.createElement("input"); i.name = "secret"; i.value = "body"; f.append(i);
           document.body.append(f); f.submit()`,
    },
    { name: "the app page of another host", go: `location.href = "quillmoor://localhost.evil/"` },
  ];
  for (const [i, c] of cases.entries()) {
    const marker = `case-${i}`;
    await app.script(`window.__navMarker = arguments[0]`, marker);
    await app.script(c.go);
    await sleep(700);
    await assertStillOnTheApp(marker).catch((e) => {
      throw new Error(`${c.name}: ${e.message}`);
    });
  }
  assert.deepEqual(requests, [], "the server saw a request");
});

test("a clicked javascript: link leaves the page in place", async () => {
  await app.script(`window.__navMarker = "js";
    const a = document.createElement("a");
    a.id = "nav-js-link";
    a.href = "javascript:'<b>replaced</b>'";
    a.textContent = "replace";
    a.style.cssText = "position:fixed;left:40px;top:40px;z-index:99999;font-size:30px;background:white";
    document.body.append(a);`);
  await app.click("#nav-js-link");
  await sleep(700);
  await assertStillOnTheApp("js");
  await app.script(`document.getElementById("nav-js-link").remove()`);
});

test("a framed page that sends itself to the app's page gets nothing of the app", async () => {
  const seen = await app.evaluate(`
    const frame = document.createElement("iframe");
    frame.src = args[0] + "/framed";
    document.body.append(frame);
    await new Promise((r) => setTimeout(r, 1500));
    let sameOrigin = false;
    let bridge = false;
    try { sameOrigin = frame.contentWindow.location.href.startsWith("quillmoor:"); } catch {}
    try { bridge = !!frame.contentWindow.__QUILLMOOR__; } catch {}
    frame.remove();
    return { sameOrigin, bridge };`, origin);
  assert.deepEqual(seen, { sameOrigin: false, bridge: false });
  assert.ok(requests.includes("GET /framed"), "the framed page was not loaded at all");
  await assertStillOnTheApp("js");
});

// WebDriver drops its session when the page it drives crashes, so the reload is seen from outside:
// the windows' views share one web process, and a new one starts only when they load again.
test("a window whose web process dies loads its page again", async () => {
  const victims = webProcesses(app.tag);
  assert.equal(victims.length, 1, "the overlay shares the main window's web process");
  process.kill(victims[0], "SIGKILL");
  const deadline = Date.now() + 15000;
  let fresh = [];
  while (Date.now() < deadline && fresh.length === 0) {
    fresh = webProcesses(app.tag).filter((pid) => !victims.includes(pid));
    await sleep(100);
  }
  // Had the overlay lost its tie to the main view, its reload would start a process of its own.
  await sleep(1000);
  fresh = webProcesses(app.tag).filter((pid) => !victims.includes(pid));
  assert.equal(fresh.length, 1, "the windows did not load again");
  assert.ok(app.programRunning());
});
