// The side panel and its browser in the real program, against a loopback http server.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { startApp } from "./lib/app.mjs";
import { until } from "./lib/project.mjs";

let app;
let server;
let origin;
const requests = [];
const held = [];

// Pages that say they must not be framed in the app, and pages whose headers let them be.
const unframeable = {
  "/deny": { "x-frame-options": "DENY" },
  "/sameorigin": { "x-frame-options": "sameorigin" },
  "/csp-none": { "content-security-policy": "frame-ancestors 'none'" },
  "/csp-self": { "content-security-policy": "frame-ancestors 'self'" },
  "/csp-other": { "content-security-policy": "default-src 'self' 'unsafe-inline'; frame-ancestors https://example.test" },
};
const frameable = {
  "/plain": {},
  "/allow-from": { "x-frame-options": "ALLOW-FROM https://example.test" },
  "/csp-app": { "content-security-policy": "frame-ancestors quillmoor:" },
};

const page = (title) => `<!doctype html><meta charset="utf-8"><title>${title}</title><p>${title}</p>`;

before(async () => {
  server = createServer((req, res) => {
    requests.push(req.url);
    if (req.url.startsWith("/slow")) {
      held.push(res);  // answered never: the frame cannot load within its time
      return;
    }
    const headers = { "content-type": "text/html; charset=utf-8" };
    if (req.url === "/links") {
      res.writeHead(200, headers);
      res.end(`<!doctype html><title>links</title><a id="next" href="/linked">next</a>`);
      return;
    }
    // A page whose link leads to a page with embedded frames: one in its markup, which loads
    // before the page's own "load", and one added after it.
    if (req.url === "/embeds-link") {
      res.writeHead(200, headers);
      res.end(`<!doctype html><title>embeds-link</title><a id="next" href="/embeds">next</a>`);
      return;
    }
    if (req.url === "/embeds") {
      res.writeHead(200, headers);
      res.end(`<!doctype html><title>embeds</title><iframe id="early" src="/embedded-early"></iframe><script>
        addEventListener("load", () => {
          const late = document.createElement("iframe");
          late.id = "late";
          late.src = "/embedded-late";
          document.body.append(late);
        });
      </script>`);
      return;
    }
    if (req.url === "/to-deny") {
      res.writeHead(302, { location: "/deny" });  // the tab shows the address asked for, not this one
      res.end();
      return;
    }
    if (req.url.startsWith("/selfnav")) {
      res.writeHead(200, headers);
      res.end(`<!doctype html><title>selfnav</title><script>
        setTimeout(() => { location.href = "quillmoor://localhost/index.html"; }, 100);
      </script>`);
      return;
    }
    res.writeHead(200, { ...headers, ...unframeable[req.url], ...frameable[req.url] });
    res.end(page(req.url));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  app = await startApp();
});

after(async () => {
  for (const res of held) res.destroy();
  await app?.stop();
  await new Promise((resolve) => server?.close(resolve));
});

const frameSrc = () => app.script(`const views = [...document.querySelectorAll(".browser-sidebar-webview-slot [data-tab-id]")].filter((v) => v.style.display !== "none");
  const frame = views[0] && views[0].querySelector("iframe");
  return frame ? frame.getAttribute("src") : null;`);

async function typeAddress(text) {
  await app.click(".browser-sidebar-url-input");
  await app.script(`const i = document.querySelector(".browser-sidebar-url-input"); i.select();`);
  await app.type(".browser-sidebar-url-input", `${text}\uE007`);
}

const key = (k) =>
  app.script(`window.dispatchEvent(new KeyboardEvent("keydown", { key: arguments[0], ctrlKey: true, bubbles: true }))`, k);

test("the panel opens off the welcome view with its four tabs", async () => {
  await app.click("button[title='Settings']");
  await app.waitFor(`return !!document.querySelector("button[title='Show side panel']:not([disabled])")`);
  await app.click("button[title='Show side panel']");
  await app.waitFor(`return !!document.querySelector("aside.browser-sidebar")`);
  const tabs = await app.script(
    `return [...document.querySelectorAll(".browser-sidebar-view-tab")].map((t) => [t.dataset.variant, t.textContent, t.title])`,
  );
  assert.deepEqual(tabs, [
    ["browser", "Browser", "Browser"],
    ["editor", "Editor", "Open a workspace to use Editor"],
    ["vellin", "Vellin", "Open a workspace to use Vellin"],
    ["skills", "Skills", "Skills — drag onto a terminal to paste"],
  ]);
});

test("a typed address opens a tab; back, forward and reload by button and shortcut", async () => {
  await app.click(".browser-sidebar-view-tab[data-variant='browser']");
  await app.waitFor(`return !!document.querySelector(".browser-sidebar-empty-cta")`);
  await app.click(".browser-sidebar-empty-cta");
  await typeAddress(`127.0.0.1:${server.address().port}/one`);
  await app.waitFor(`return document.querySelector(".browser-sidebar-webview-slot iframe")?.getAttribute("src") === ${JSON.stringify(`${origin}/one`)}`);
  assert.equal(await app.script(`return document.querySelector(".browser-sidebar-webview-slot iframe").title`), "127.0.0.1");
  const recent = JSON.parse(await app.script(`return localStorage.getItem("ovl-browser-recent")`));
  assert.equal(recent[0].url, `${origin}/one`);
  await app.waitFor(`return !document.querySelector(".browser-sidebar-progress")`);

  await typeAddress(`${origin}/two`);
  await app.waitFor(`return document.querySelector(".browser-sidebar-webview-slot iframe")?.getAttribute("src") === ${JSON.stringify(`${origin}/two`)}`);
  const shows = async (path) => {
    const deadline = Date.now() + 5000;
    while ((await frameSrc()) !== `${origin}${path}`) {
      if (Date.now() > deadline) assert.equal(await frameSrc(), `${origin}${path}`);
      await sleep(100);
    }
  };
  await app.click(".browser-sidebar-nav-btn[aria-label='Back']");
  await shows("/one");
  await app.click(".browser-sidebar-nav-btn[aria-label='Forward']");
  await shows("/two");
  await app.script(`document.activeElement && document.activeElement.blur()`);
  await key("[");
  await shows("/one");
  await key("]");
  await shows("/two");

  // Counted once the forward step's own load has arrived: the tab shows its progress from the
  // moment it shows the address until the frame has loaded, so its request has come by then.
  await app.waitFor(`return !document.querySelector(".browser-sidebar-progress")`);
  const loads = () => requests.filter((r) => r === "/two").length;
  const before = loads();
  await app.click(".browser-sidebar-url-reload");
  await until(() => loads() === before + 1, "the reload by button loaded again");
  await app.waitFor(`return !document.querySelector(".browser-sidebar-progress")`);
  await key("r");
  await until(() => loads() === before + 2, "the reload by shortcut loaded again");
  await app.waitFor(`return !document.querySelector(".browser-sidebar-progress")`);
  assert.equal(loads(), before + 2, "reload by button and by shortcut each load again");
});

test("the address bar and history follow a link clicked in the page; Enter on the same address reloads", async () => {
  await typeAddress(`${origin}/links`);
  await app.waitFor(`return !!document.querySelector("iframe[src$='/links']")`);
  await app.waitFor(`return !document.querySelector(".browser-sidebar-progress")`);
  const address = () => app.script(`return document.querySelector(".browser-sidebar-url-input").value`);
  const enabled = (label) => app.script(`return !document.querySelector(".browser-sidebar-nav-btn[aria-label='${label}']").disabled`);
  const showsAddress = async (url) => {
    await app.waitFor(`return document.querySelector(".browser-sidebar-url-input").value === ${JSON.stringify(url)}`);
  };
  await app.script(`document.activeElement && document.activeElement.blur()`);
  assert.equal(await address(), `${origin}/links`);
  assert.equal(await enabled("Forward"), false);

  // The link is clicked inside the frame, as a user clicks it.
  const frame = await app.find("iframe[src$='/links']");
  await app.driver.session("POST", "/frame", { id: { "element-6066-11e4-a52e-4f735466cecf": frame } });
  await app.click("#next");
  await app.driver.session("POST", "/frame/parent", {});
  await showsAddress(`${origin}/linked`);
  assert.ok(requests.includes("/linked"));
  assert.equal(await enabled("Back"), true);
  assert.equal(await enabled("Forward"), false);

  await app.click(".browser-sidebar-nav-btn[aria-label='Back']");
  await showsAddress(`${origin}/links`);
  await app.waitFor(`return !document.querySelector(".browser-sidebar-progress")`);
  assert.equal(await frameSrc(), `${origin}/links`);
  assert.equal(await enabled("Forward"), true);
  await app.click(".browser-sidebar-nav-btn[aria-label='Forward']");
  await showsAddress(`${origin}/linked`);
  await app.waitFor(`return !document.querySelector(".browser-sidebar-progress")`);
  assert.equal(await frameSrc(), `${origin}/linked`);

  // Enter on the address the tab shows loads it again and ends like any load.
  const before = requests.filter((r) => r === "/linked").length;
  await typeAddress(`${origin}/linked`);
  const deadline = Date.now() + 10000;
  while (requests.filter((r) => r === "/linked").length === before) {
    assert.ok(Date.now() < deadline, "the same address loaded again");
    await sleep(100);
  }
  await app.waitFor(`return !document.querySelector(".browser-sidebar-progress")`);
  assert.equal(await app.script(`return document.querySelector(".browser-sidebar-url-reload").title`), "Reload");
  await showsAddress(`${origin}/linked`);
});

test("loads of frames embedded in the tab's page move neither its address nor its history", async () => {
  const showsAddress = (url) => app.waitFor(`return document.querySelector(".browser-sidebar-url-input").value === ${JSON.stringify(url)}`);
  const enabled = (label) => app.script(`return !document.querySelector(".browser-sidebar-nav-btn[aria-label='${label}']").disabled`);
  const loaded = () => app.waitFor(`return !document.querySelector(".browser-sidebar-progress")`);
  await typeAddress(`${origin}/embeds-link`);
  await app.waitFor(`return !!document.querySelector("iframe[src$='/embeds-link']")`);
  await loaded();
  await app.script(`document.activeElement && document.activeElement.blur()`);
  const frame = await app.find("iframe[src$='/embeds-link']");
  await app.driver.session("POST", "/frame", { id: { "element-6066-11e4-a52e-4f735466cecf": frame } });
  await app.click("#next");
  // Both embedded frames have loaded, inside the tab's frame (same origin as its page).
  await app.waitFor(`const late = document.getElementById("late");
    return !!late && late.contentDocument && late.contentDocument.readyState === "complete" &&
      late.contentDocument.URL.endsWith("/embedded-late")`);
  await app.driver.session("POST", "/frame/parent", {});
  assert.ok(requests.includes("/embedded-early") && requests.includes("/embedded-late"));
  await showsAddress(`${origin}/embeds`);
  await loaded();

  // The history holds the two pages of the tab, and nothing of the frames inside them.
  assert.equal(await enabled("Forward"), false);
  await app.click(".browser-sidebar-nav-btn[aria-label='Back']");
  await showsAddress(`${origin}/embeds-link`);
  await loaded();
  await app.click(".browser-sidebar-nav-btn[aria-label='Forward']");
  await showsAddress(`${origin}/embeds`);
  assert.equal(await enabled("Forward"), false);
});

test("a slow page falls back to the native view after 6 s", async () => {
  await typeAddress(`${origin}/slow`);
  const started = Date.now();
  await app.waitFor(`return !!document.querySelector("[data-native-area]")`, { timeoutMs: 12000 });
  const waited = Date.now() - started;
  assert.ok(waited >= 5000, `fell back after ${waited} ms`);
  // The shell made the child web view: the notice gives way.
  await app.waitFor(`return !document.querySelector("[data-native-area]").textContent.includes("Loading native browser")`);

});

test("a page that refuses to be framed falls back at once; an ordinary one stays in the frame", async () => {
  // The frame's time-out is kept from running, so only the refusal can bring the native view.
  await app.script(`window.__e2eSetTimeout = window.setTimeout;
    window.setTimeout = (fn, ms, ...rest) => (ms === 6000 ? 0 : window.__e2eSetTimeout(fn, ms, ...rest));`);
  const showPlain = async () => {
    await typeAddress(`${origin}/plain`);
    await app.waitFor(`return !!document.querySelector("iframe[src$='/plain']")`);
    await app.waitFor(`return !document.querySelector(".browser-sidebar-progress")`);
  };
  try {
    for (const path of [...Object.keys(unframeable), "/to-deny"]) {
      await showPlain();  // the frame again, so the native view that follows is this page's
      await typeAddress(`${origin}${path}`);
      await app.waitFor(`return !!document.querySelector("[data-native-area]")`);
      assert.ok(requests.includes(path), `${path} was asked for`);
      await app.waitFor(`return !document.querySelector("[data-native-area]").textContent.includes("Loading native browser")`);
    }

    for (const path of Object.keys(frameable)) {
      await typeAddress(`${origin}${path}`);
      await app.waitFor(`return !!document.querySelector("iframe[src$='${path}']")`);
      await app.waitFor(`return !document.querySelector(".browser-sidebar-progress")`);
      await sleep(500);
      assert.equal(await frameSrc(), `${origin}${path}`, `${path} stays in the frame`);
      assert.equal(await app.script(`return !!document.querySelector("[data-native-area]")`), false, path);
    }
  } finally {
    await app.script(`window.setTimeout = window.__e2eSetTimeout;`);
  }
});

test("a framed page that sends itself to the app's page reaches nothing", async () => {
  await typeAddress(`${origin}/selfnav`);
  await app.waitFor(`return !!document.querySelector("iframe[src$='/selfnav']")`);
  await sleep(1500);
  const seen = await app.script(`const f = document.querySelector("iframe[src$='/selfnav']");
    let sameOrigin = false;
    try { sameOrigin = !!f.contentDocument && f.contentWindow.location.protocol === "quillmoor:"; } catch {}
    return sameOrigin;`);
  assert.equal(seen, false);
  assert.ok(requests.includes("/selfnav"));
});

test("child web views take only http and https addresses", async () => {
  for (const url of ["file:///etc/passwd", "quillmoor://localhost/index.html", "about:blank", "javascript:alert(1)"]) {
    await assert.rejects(
      app.evaluate(
        `return await window.__QUILLMOOR__.invoke("plugin:webview|create_webview", { windowLabel: "main",
           options: { url: args[0], x: 0, y: 0, width: 10, height: 10, transparent: false, focus: false, label: "e2e-bad" } })`,
        url,
      ),
      { message: `invalid url \`${url}\` for webview \`e2e-bad\`` },
    );
  }
});

test("the skills tab shows the skills", async () => {
  await app.click(".browser-sidebar-view-tab[data-variant='skills']");
  await app.waitFor(`return document.querySelector(".browser-sidebar-webview-slot")?.textContent.includes("Skills")`);
  assert.equal(await app.script(`return !!document.querySelector(".browser-sidebar-webview-slot iframe")`), false);
});
