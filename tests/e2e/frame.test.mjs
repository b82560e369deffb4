// The application frame in the real window: the boot page gives way to the welcome view, the
// title bar's window buttons act on the X window, Ctrl+, opens the settings view, and closing
// the window lets the pending workspace save finish before the program ends.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startApp } from "./lib/app.mjs";
import { untilOk } from "./lib/project.mjs";

const CONTROL = "\uE009";
const windowButton = (action) => `[data-window-action="${action}"]`;

let app;
let mainWindow; // X id of the main window
before(async () => {
  app = await startApp();
  const found = (await app.windows()).find((w) => w.title === "Quillmoor" && w.width === 1500 && w.mapped);
  assert.ok(found, "no mapped main window");
  mainWindow = found.id;
});
after(async () => {
  await app?.stop();
});

// What the window manager and the X server say about a window.
function xState(id) {
  const props = execFileSync("xprop", ["-id", id, "_NET_WM_STATE", "WM_STATE"], { encoding: "utf8" });
  const net = /_NET_WM_STATE\(ATOM\) = (.*)/.exec(props);
  const info = execFileSync("xwininfo", ["-id", id], { encoding: "utf8" });
  return {
    states: net ? net[1].split(",").map((s) => s.trim()) : [],
    iconic: /window state: Iconic/.test(props),
    viewable: /Map State: IsViewable/.test(info),
    width: Number(/Width: (\d+)/.exec(info)[1]),
    height: Number(/Height: (\d+)/.exec(info)[1]),
  };
}

function screenSize() {
  const info = execFileSync("xwininfo", ["-root"], { encoding: "utf8" });
  return { width: Number(/Width: (\d+)/.exec(info)[1]), height: Number(/Height: (\d+)/.exec(info)[1]) };
}

// Real key presses through the driver: the keys go down in order and come up in reverse.
async function pressKeys(...keys) {
  const actions = [
    ...keys.map((value) => ({ type: "keyDown", value })),
    ...[...keys].reverse().map((value) => ({ type: "keyUp", value })),
  ];
  await app.driver.session("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  await app.driver.session("DELETE", "/actions");
}

function storedWorkspace() {
  const file = join(app.dataDir, "dev.quillmoor.app", "quillmoor.sqlite");
  try {
    const text = execFileSync(
      "sqlite3",
      ["-cmd", ".timeout 5000", file, "SELECT valueJson FROM settings WHERE key = 'workspaceState'"],
      { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] },
    ).trim();
    return text ? JSON.parse(text) : null;
  } catch {
    return null;
  }
}

// The look of the title bar's Settings button: active is white on 8 % white.
const settingsButtonLook = () =>
  app.script(`const b = document.querySelector('button[title="Settings"]');
    const s = getComputedStyle(b);
    return { background: s.backgroundColor, color: s.color, disabled: b.disabled };`);

test("the boot placeholder gives way to the welcome view", async () => {
  // The served boot page holds the spinner placeholder inside the root element...
  const boot = await app.evaluate(`
    const html = await fetch("/index.html").then((r) => r.text());
    const doc = new DOMParser().parseFromString(html, "text/html");
    return { spinner: !!doc.querySelector("#root .qm-boot-spinner"), text: doc.querySelector("#root p")?.textContent };`);
  assert.deepEqual(boot, { spinner: true, text: "Loading..." });

  // ...and the React root has replaced it with the frame and the welcome view.
  await app.waitFor(`return document.querySelector("main h1")?.textContent === "Build the future."`);
  const page = await app.script(`
    const root = document.getElementById("root");
    const main = document.querySelector("main");
    const logo = main.querySelector('img[alt="Ostravel"]');
    const card = [...main.querySelectorAll("button")].map((b) => b.textContent);
    const hints = [...main.querySelectorAll("span")].map((s) => s.textContent).filter((t) => t.includes(" · "));
    const titled = (t) => document.querySelector('button[title="' + t + '"]');
    return {
      spinner: !!root.querySelector(".qm-boot-spinner"),
      loading: root.textContent.includes("Loading..."),
      tagline: main.querySelector("h1 + p")?.textContent,
      logo: logo && [logo.getAttribute("src"), logo.complete, logo.naturalWidth, logo.naturalHeight],
      card,
      hints,
      brand: [...document.querySelectorAll("span")].some((s) => s.textContent === "Ostravel"),
      sidebar: document.body.textContent.includes("Workspaces"),
      disabled: {
        sidebarToggle: titled("Hide sidebar").disabled,
        navigate: titled("Navigate").disabled,
        sidePanel: titled("Show side panel").disabled,
        settings: titled("Settings").disabled,
        notifications: titled("Notifications").disabled,
      },
      toast: root.textContent.includes("New themes available")
        && root.textContent.includes("Dracula is now the default, with more themes ready."),
      windowButtons: [...document.querySelectorAll("[data-window-action]")].map((b) =>
        [b.dataset.windowAction, b.getAttribute("aria-label")]),
    };`);
  assert.deepEqual(page, {
    spinner: false,
    loading: false,
    tagline: "Choose how you want to work.",
    logo: ["/brand/wendlow-logo-dark.png", true, 1710, 336],
    card: ["WendlowCtrl+T"],
    hints: ["Ctrl+N · New Terminal", "Ctrl+D · Split Right", "Ctrl+, · Settings"],
    brand: true,
    sidebar: false,
    disabled: { sidebarToggle: true, navigate: true, sidePanel: true, settings: false, notifications: false },
    toast: true,
    windowButtons: [
      ["minimize", "Minimize"],
      ["toggleMaximize", "Maximize"],
      ["close", "Close"],
    ],
  });

  // The picture waits for the images and two frames, so it shows what the user sees.
  await app.evaluate(`await Promise.all([...document.images].map((i) => i.decode().catch(() => {})));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
  const path = await app.screenshot("frame-welcome");
  assert.ok(existsSync(path));
  const png = readFileSync(path);
  assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
  // The whole window is the page: the frame draws its own title bar.
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1500, 950]);
});

test("the maximize button toggles the window between maximized and its own size", async () => {
  const screen = screenSize();
  const before = xState(mainWindow);
  assert.ok(!before.states.some((s) => s.startsWith("_NET_WM_STATE_MAXIMIZED")), JSON.stringify(before));
  assert.deepEqual([before.width, before.height], [1500, 950]);

  await app.click(windowButton("toggleMaximize"));
  await untilOk(() => {
    const s = xState(mainWindow);
    const ok = s.states.includes("_NET_WM_STATE_MAXIMIZED_VERT") && s.states.includes("_NET_WM_STATE_MAXIMIZED_HORZ")
      && s.width === screen.width && s.height === screen.height;
    return { ok, ...s };
  }, "the window was not maximized");
  // The page follows the new size.
  await app.waitFor(`return innerWidth === ${screen.width}`);

  await app.click(windowButton("toggleMaximize"));
  await untilOk(() => {
    const s = xState(mainWindow);
    const ok = !s.states.some((x) => x.startsWith("_NET_WM_STATE_MAXIMIZED")) && s.width === 1500 && s.height === 950;
    return { ok, ...s };
  }, "the window was not restored");
});

test("the minimize button iconifies the window", async () => {
  // The page finishes the click late, as on a loaded machine: the window is gone before the
  // driver's click has had its answers, and the click must still end.
  await app.script(`document.addEventListener("quillmoor:bridge-request", function late(e) {
      if (!String(e.detail).includes("plugin:window|minimize")) return;
      document.removeEventListener("quillmoor:bridge-request", late);
      const start = performance.now();
      while (performance.now() - start < 300);
    })`);
  try {
    await app.click(windowButton("minimize"));
    await untilOk(() => {
      const s = xState(mainWindow);
      return { ok: s.iconic && !s.viewable && s.states.includes("_NET_WM_STATE_HIDDEN"), ...s };
    }, "the window was not minimized");
    assert.equal(app.programRunning(), true);
  } finally {
    // Brought back by the window manager, also after a failure, so the following tests see it.
    execFileSync("xdotool", ["windowactivate", mainWindow]);
  }
  // The window and its page are as they were.
  await untilOk(() => {
    const s = xState(mainWindow);
    return { ok: !s.iconic && s.viewable && !s.states.includes("_NET_WM_STATE_HIDDEN"), ...s };
  }, "the window did not come back");
  assert.equal(await app.script(`return document.querySelector("main h1")?.textContent`), "Build the future.");
});

test("Ctrl+, opens the settings view", async () => {
  const onWelcome = await settingsButtonLook();
  assert.equal(onWelcome.disabled, false);
  assert.notEqual(onWelcome.background, "rgba(255, 255, 255, 0.08)");

  await pressKeys(CONTROL, ",");
  await app.waitFor(`return !document.querySelector("main").textContent.includes("Build the future.")`);
  // The frame's navigation state: Settings shows active, the welcome-only parts are gone and the
  // controls that the welcome view disables are enabled.
  await app.waitFor(`return getComputedStyle(document.querySelector('button[title="Settings"]')).backgroundColor
    === "rgba(255, 255, 255, 0.08)"`);
  const frame = await app.script(`
    const titled = (t) => document.querySelector('button[title="' + t + '"]');
    return {
      welcome: document.body.textContent.includes("Choose how you want to work."),
      toast: document.body.textContent.includes("New themes available"),
      navigate: titled("Navigate").disabled,
      sidebarToggle: titled("Hide sidebar").disabled,
      sidePanel: titled("Show side panel").disabled,
      color: getComputedStyle(titled("Settings")).color,
    };`);
  assert.deepEqual(frame, {
    welcome: false,
    toast: false,
    navigate: false,
    sidebarToggle: false,
    sidePanel: false,
    color: "rgb(255, 255, 255)",
  });

  // The Navigate menu marks the same view.
  await app.click('button[title="Navigate"]');
  const entry = await app.waitFor(`
    const item = [...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent.startsWith("Settings"));
    return item && getComputedStyle(item).backgroundColor;`);
  assert.equal(entry, "rgba(255, 255, 255, 0.08)");
  await app.click('button[title="Navigate"]');
  await app.waitFor(`return !document.querySelector('[role="menu"]')`);

  // The store's view is what the program saves: it is "settings".
  await untilOk(() => ({ ok: storedWorkspace()?.view === "settings", stored: storedWorkspace() }), "view not saved");
});

// Last: it ends the program.
test("the close button lets the pending save finish, then the program ends", async () => {
  assert.equal(app.programRunning(), true);
  // Ctrl+T changes the saved view in the same task as the click, ahead of the frame's own
  // handler, so the save is certainly still waiting when the close starts.
  await app.script(`document.addEventListener("click", (e) => {
      if (e.target.closest('[data-window-action="close"]')) {
        window.dispatchEvent(new KeyboardEvent("keydown", { key: "t", ctrlKey: true, bubbles: true }));
      }
    }, { capture: true, once: true })`);
  const pressed = Date.now();
  // The driver may lose its window before it answers.
  await app.click(windowButton("close")).catch(() => {});
  const { at } = await untilOk(() => ({ ok: !app.programRunning(), at: Date.now() }), "the program is still running");
  assert.ok(at - pressed < 5000, `the program took ${at - pressed} ms to end`);

  // The X server takes the ended program's windows away on its own time.
  await untilOk(async () => {
    const left = (await app.windows()).filter((w) => w.title === "Quillmoor" || w.title === "Voice Capture");
    return { ok: left.length === 0, left };
  }, "the program's windows stayed");
  assert.equal(storedWorkspace()?.view, "open");
});

test("a close from the window manager also lets the pending save finish", async () => {
  await app.restart();
  const main = (await app.windows()).find((w) => w.title === "Quillmoor" && w.mapped);
  assert.ok(main, "no mapped main window after the restart");
  await app.waitFor(`return document.body.textContent.includes("Build the future.")`);
  // The save of this change is still in its debounce when the window manager closes the window.
  await app.script(`window.dispatchEvent(new KeyboardEvent("keydown", { key: ",", ctrlKey: true, bubbles: true }))`);
  execFileSync("xdotool", ["windowactivate", "--sync", main.id, "key", "--clearmodifiers", "alt+F4"]);
  await untilOk(() => ({ ok: !app.programRunning() }), "the program is still running");
  assert.equal(storedWorkspace()?.view, "settings");
});
