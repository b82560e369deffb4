// Voice input in the real program: the push-to-talk key reaches the page while "\" still types,
// the side panel's Vellin tab with a project open, the settings page's "Vellin" section, and the
// overlay window driven through the granted window and event commands.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, test } from "node:test";
import { startApp } from "./lib/app.mjs";
import { FAKE_NPM, fakeTools, openProject, untilOk } from "./lib/project.mjs";

let app;
let mainWindow;
let projectDir;

before(async () => {
  const scratch = mkdtempSync(join(process.env.QM_E2E_TMP ?? tmpdir(), "voice-"));
  fakeTools(join(scratch, "bin"), { npm: FAKE_NPM });
  projectDir = join(scratch, "voice-project");
  mkdirSync(projectDir);
  writeFileSync(join(projectDir, "package.json"), JSON.stringify({ name: "voice-project" }));
  app = await startApp();
  mainWindow = (await app.windows()).find((w) => w.title === "Quillmoor" && w.mapped && w.width >= 1100);
  assert.ok(mainWindow, "no main window");
});

after(async () => {
  await app?.stop();
});

const invoke = (name, args) => app.evaluate("return await window.__QUILLMOOR__.invoke(args[0], args[1]);", name, args);

test("the push-to-talk key reaches the page while the focused field still gets the backslash", async () => {
  await app.evaluate(`
    window.__voiceKeys = [];
    await window.__QUILLMOOR__.listen("global-voice-key", (e) => window.__voiceKeys.push(e.payload));
    const field = document.body.appendChild(document.createElement("textarea"));
    field.id = "voice-key-probe";
    field.focus();`);
  execFileSync("xdotool", ["windowactivate", "--sync", mainWindow.id]);
  await app.script("document.getElementById('voice-key-probe').focus()");
  execFileSync("xdotool", ["key", "--clearmodifiers", "backslash"]);

  await untilOk(async () => {
    const keys = await app.script("return window.__voiceKeys");
    const typed = await app.script("return document.getElementById('voice-key-probe').value");
    return { ok: keys.length >= 2 && typed === "\\", keys, typed };
  }, "no key events, or the key typed nothing");
  // One press gives no more than these two events: a third would have come by now.
  await sleep(300);
  assert.deepEqual(await app.script("return window.__voiceKeys"), [
    { state: "Pressed", action: "submit" },
    { state: "Released", action: "send" },
  ]);
  await app.script("document.getElementById('voice-key-probe').remove()");
});

test("with a project open, the side panel's Vellin tab shows the voice assistant's texts", { timeout: 120000 }, async () => {
  await openProject(app, projectDir);
  await app.waitFor(`return !!document.querySelector("button[title='Show side panel']:not([disabled])")`);
  await app.click("button[title='Show side panel']");
  const tab = ".browser-sidebar-view-tab[data-variant='vellin']";
  await app.waitFor(`return !!document.querySelector("${tab}")`);
  assert.equal(await app.script(`return document.querySelector("${tab}").title`), "Vellin");
  await app.click(tab);
  await app.waitFor(`return !!document.querySelector("aside.browser-sidebar section.cvp[role='region'][aria-label='Vellin voice assistant']")`);

  const panel = await app.script(`const p = document.querySelector("section.cvp");
    const box = p.getBoundingClientRect();
    const text = (css) => [...p.querySelectorAll(css)].map((e) => e.innerText.trim());
    const attrs = (css, ...names) => [...p.querySelectorAll(css)].map((e) => names.map((n) => e.getAttribute(n)));
    return {
      shown: box.width > 0 && box.height > 0,
      status: p.dataset.status,
      name: text(".cvp-header-name"),
      readout: text(".cvp-readout-code, .cvp-readout-label"),
      tasks: text(".vellin-task-panel-title, .vellin-task-panel-empty-title, .vellin-task-panel-empty-body"),
      log: text(".cvp-transcript-title, .cvp-line-index, .cvp-line-role, .cvp-line-text"),
      buttons: attrs("button", "aria-label", "title"),
      field: attrs("textarea", "aria-label", "placeholder"),
      sendDisabled: p.querySelector(".cvp-input-send").disabled,
      logo: p.querySelector(".cvp-sphere-logo").getAttribute("src"),
    };`);
  assert.deepEqual(panel, {
    shown: true,
    status: "idle",
    name: ["◆ Vellin"],
    readout: ["Standby", "Tap to activate"],
    tasks: [
      "Tasks",
      "No tasks yet",
      'Ask Vellin to plan something — "help me wire up the auth refactor", "make a list of the bugs in the swarm runner", "let\'s ship the sidebar" — and the steps will show up here as Vellin works.',
    ],
    log: ["Transmission log", "01", "Vellin", "Hey, I'm here. What are we working on?"],
    buttons: [
      ["Mute Vellin", null],
      ["New conversation", "New conversation — clears history and unsticks Vellin"],
      ["Start listening", null],
      ["Attach files", "Attach files (or drag & drop / paste an image)"],
      ["Send message", "Send"],
    ],
    field: [["Type a message to Vellin", "Message Vellin…"]],
    sendDisabled: true,
    logo: "/brand/wendlow-symbol.png",
  });
});

test("Settings shows the Vellin section", async () => {
  // The settings page's own section button, not the side panel's tab of the same name.
  await app.script(`[...document.querySelectorAll('button[title="Settings"]')][0].click()`);
  await app.waitFor(`return [...document.querySelectorAll("main button")].some((b) => b.textContent.trim() === "Vellin")`);
  await app.script(`[...document.querySelectorAll("main button")].find((b) => b.textContent.trim() === "Vellin").click()`);
  await app.waitFor(`return document.querySelector("main h1")?.textContent === "Vellin"`);
  const text = await app.script("return document.body.textContent");
  for (const part of ["Voice preferences", "Push-to-talk key", "Speaking speed", "1.0×", "English (US)", "Test microphone"]) {
    assert.ok(text.includes(part), `missing ${part}`);
  }
});

// The overlay's pixels: xwd's dump of the window, 32 bits a pixel, as [r, g, b] by position.
function overlayImage(id) {
  const file = join(process.env.QM_E2E_TMP, "overlay.xwd");
  execFileSync("xwd", ["-id", id, "-silent", "-out", file]);
  const data = readFileSync(file);
  rmSync(file);
  const field = (i) => data.readUInt32BE(i * 4);
  const [headerSize, width, height, byteOrder, bitsPerPixel, bytesPerLine, colours] = [
    field(0), field(4), field(5), field(7), field(11), field(12), field(19),
  ];
  assert.equal(bitsPerPixel, 32);
  const start = headerSize + colours * 12;
  const pixel = (x, y) => {
    const at = start + y * bytesPerLine + x * 4;
    const v = byteOrder === 0 ? data.readUInt32LE(at) : data.readUInt32BE(at);
    return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
  };
  return { width, height, pixel };
}

const isLit = ([r, g, b]) => r + g + b > 30;

// How much of the card's orb (#fb7185) shows, and how many pixels are lit at all.
function overlayPixels(id) {
  const { width, height, pixel } = overlayImage(id);
  let pink = 0;
  let lit = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const [r, g, b] = pixel(x, y);
      if (r > 200 && g > 80 && g < 150 && b > 100 && b < 170) pink++;
      if (isLit([r, g, b])) lit++;
    }
  }
  return { pink, lit };
}

// The first and last lit columns of the window: the card's edges, or whatever shows past them.
function litColumns(id) {
  const { width, height, pixel } = overlayImage(id);
  let first = width;
  let last = -1;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (!isLit(pixel(x, y))) continue;
      first = Math.min(first, x);
      last = Math.max(last, x);
    }
  }
  return { width, first, last };
}

test("the overlay window, shown through the granted commands, shows the card and stays unfocused", async () => {
  const overlay = () => app.windows().then((ws) => ws.find((w) => w.title === "Voice Capture"));
  assert.equal((await overlay())?.mapped ?? false, false);
  execFileSync("xdotool", ["windowactivate", "--sync", mainWindow.id]);

  await invoke("plugin:window|show", { label: "voice-overlay" });
  const shown = await untilOk(async () => {
    const w = await overlay();
    return { ok: !!w?.mapped, w };
  }, "the overlay was not mapped");
  assert.deepEqual([shown.w.width, shown.w.height], [220, 78]);

  await invoke("plugin:event|emit", { event: "voice-overlay-state", payload: { active: true, text: "  hello  " } });
  await untilOk(async () => ({ ok: overlayPixels(shown.w.id).pink > 20, ...overlayPixels(shown.w.id) }), "no card drawn");
  const focused = execFileSync("xdotool", ["getwindowfocus"], { encoding: "utf8" }).trim();
  assert.notEqual(Number(focused), Number(shown.w.id));
  assert.equal(await app.script("return document.hasFocus()"), true);

  await invoke("plugin:event|emit", { event: "voice-overlay-state", payload: { active: false } });
  await untilOk(async () => ({ ok: overlayPixels(shown.w.id).pink === 0, ...overlayPixels(shown.w.id) }), "the card stayed");

  await invoke("plugin:window|hide", { label: "voice-overlay" });
  await untilOk(async () => ({ ok: !(await overlay())?.mapped }), "the overlay stayed mapped");
});

// The card as laid out in the real window: as wide as the window less its padding whatever its
// text, and a text longer than the card is cut inside it instead of widening or spilling out.
test("the overlay's card is as wide as its window, and a long text stays inside it", async () => {
  await invoke("plugin:window|show", { label: "voice-overlay" });
  const shown = await untilOk(async () => {
    const w = (await app.windows()).find((x) => x.title === "Voice Capture");
    return { ok: !!w?.mapped, w };
  }, "the overlay was not mapped");
  const edges = {};
  try {
    for (const [name, text] of [["short", "hi"], ["long", "x".repeat(65)], ["unbroken", "w".repeat(400)]]) {
      await invoke("plugin:event|emit", { event: "voice-overlay-state", payload: { active: true, text } });
      // The card has faded in once its orb shows at full colour.
      await untilOk(async () => ({ ok: overlayPixels(shown.w.id).pink > 20 }), `no card drawn for the ${name} text`);
      edges[name] = await untilOk(async () => {
        const a = litColumns(shown.w.id);
        const b = litColumns(shown.w.id);
        return { ok: a.first === b.first && a.last === b.last, ...b };
      }, `the ${name} card did not settle`);
    }
  } finally {
    await invoke("plugin:event|emit", { event: "voice-overlay-state", payload: { active: false } });
    await invoke("plugin:window|hide", { label: "voice-overlay" });
  }
  // The window's padding (p-2, 8 px) is all that shows beside the card.
  for (const [name, { width, first, last }] of Object.entries(edges)) {
    assert.ok(first >= 6 && first <= 10, `${name}: the card starts at ${first}`);
    assert.ok(last >= width - 11 && last <= width - 7, `${name}: the card ends at ${last} of ${width}`);
  }
});
