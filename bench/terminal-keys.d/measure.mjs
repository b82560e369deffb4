// The figures of bench/terminal-keys, in one run of the real program (see that script).
import { spawn, execFileSync } from "node:child_process";
import { createInterface } from "node:readline";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { otherPanes, PAGE_ECHOES, percentile, whileFlooding } from "../lib/echoes.mjs";
import { appWithOnePane, runInPage, screen, until, write } from "../lib/panes.mjs";
import { fmt } from "../lib/webproc.mjs";

const SAMPLES = Number(process.env.QM_BENCH_SAMPLES ?? 30);
const FLOODS = [0, 1, 4, 8];
// Letters with enough ink to be seen in their cell.
const LETTERS = "kmwxbdhq";

// The key-to-pixel helper (key_pixels.c), one command a line.
function keyPixels() {
  const child = spawn(process.env.QM_BENCH_KEY_PIXELS, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (line) => waiting.shift()?.(line));
  return {
    ask: (command) =>
      new Promise((resolve) => {
        waiting.push(resolve);
        child.stdin.write(`${command}\n`);
      }),
    stop: () => child.stdin.end(),
  };
}

// Page side: the typed pane's cursor cell in the page's pixels.
const CURSOR_CELL = `
  const cell = document.querySelector('[data-pane-id="' + arguments[0] + '"] .xterm-cursor');
  if (!cell) return null;
  const r = cell.getBoundingClientRect();
  return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height), scale: window.devicePixelRatio };`;

const focusedPane = "return document.activeElement?.closest('[data-pane-id]')?.dataset.paneId ?? null";

const summary = (times) =>
  times.length === 0
    ? "no keys"
    : `median ${fmt(percentile(times, 0.5), 1)} ms, p90 ${fmt(percentile(times, 0.9), 1)} ms, most ${fmt(Math.max(...times), 0)} ms (${times.length} keys)`;

// Types `count` letters with X key events into the focused pane, each timed until its cell shows
// it; a Return before the first and after every eight. Answers the times and what went wrong.
async function keysToPixels(app, helper, paneId, origin, count) {
  const times = [];
  const misses = [];
  let typed = "";
  const newLine = async () => {
    await write(app, paneId, "\r");
    typed = "";
    await sleep(100);
  };
  await newLine();
  for (let i = 0; i < count; i++) {
    const cell = await app.script(CURSOR_CELL, paneId);
    if (!cell || cell.scale !== 1) throw new Error(`no cursor cell to watch: ${JSON.stringify(cell)}`);
    const letter = LETTERS[i % LETTERS.length];
    const answer = await helper.ask(`key ${origin.x + cell.x} ${origin.y + cell.y} ${cell.w} ${cell.h} ${letter}`);
    const [kind, value] = answer.split(" ");
    if (kind === "busy") {
      // The cell shows text before the key (the window does not show the last Return yet):
      // nothing was typed, and the cell is asked for again.
      misses.push(answer);
      await sleep(100);
      continue;
    }
    if (kind === "ms") times.push(Number(value));
    else misses.push(answer);
    typed += letter;
    // The next cell is asked for once the emulator has the letter; a letter that never comes is
    // told, and typing goes on from a new line.
    try {
      await until(async () => (await screen(app, paneId)).some((row) => row.endsWith(typed)), "the typed letters", 10000);
    } catch {
      misses.push(`no echo of ${letter}`);
      await newLine();
      continue;
    }
    if (i % 8 === 7) await newLine();
    await sleep(60);
  }
  return { times, misses };
}

test("key to pixel while other panes flood", { timeout: 3_600_000 }, async () => {
  const { app, paneId } = await appWithOnePane("keys");
  const helper = keyPixels();
  try {
    const others = await otherPanes(app, Math.max(...FLOODS));
    await write(app, paneId, "cat > /dev/null\r");
    await app.click(`[data-pane-id="${paneId}"] .terminal-xterm`);
    await until(async () => (await app.script(focusedPane)) === paneId, "the typed pane's focus");
    const main = (await app.windows()).find((w) => w.title === "Quillmoor" && w.mapped);
    const chain = (await helper.ask("self 40")).split(" ").slice(1).map(Number);
    execFileSync("xdotool", ["windowactivate", "--sync", main.id]);
    const [x, y] = (await helper.ask(`origin ${Number(main.id)}`)).split(" ").map(Number);
    console.log(`measuring chain alone (a key into a plain X window): ${summary(chain)}`);
    await sleep(500);
    for (const floods of FLOODS) {
      const { pixels, page } = await whileFlooding(app, others.slice(0, floods), async () => ({
        pixels: await keysToPixels(app, helper, paneId, { x, y }, SAMPLES),
        page: await write(app, paneId, "\r").then(() => runInPage(app, PAGE_ECHOES, paneId, SAMPLES)),
      }));
      console.log(`keys with ${floods} other panes flooding: key to pixel ${summary(pixels.times)}; page side ${summary(page)}`);
      if (pixels.misses.length) console.log(`keys with ${floods} other panes flooding: not timed: ${pixels.misses.join(", ")}`);
      await sleep(1000);
    }
  } finally {
    helper.stop();
    await app.stop();
  }
});
