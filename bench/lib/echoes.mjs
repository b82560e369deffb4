// Typing into one pane while others print `yes`, for bench/terminal-echo and bench/terminal-keys.
import { setTimeout as sleep } from "node:timers/promises";
import { paneIds, until, waitPrompt, write } from "./panes.mjs";

// Page side: types each token into the pane as a key would (through the terminal service's write)
// and answers the milliseconds until a frame shows it at the end of one of the pane's rows.
export const PAGE_ECHOES = `
  const [paneId, count] = arguments;
  const { terminal, screen } = window.__QUILLMOOR_TERMINAL__;
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const times = [];
  for (let i = 0; i < count; i++) {
    const token = "k" + i + ".";
    const started = performance.now();
    await terminal.write(paneId, token);
    while (!(screen(paneId) ?? []).some((row) => row.endsWith(token))) await frame();
    times.push(performance.now() - started);
    if (i % 8 === 7) await terminal.write(paneId, "\\r");
    await new Promise((r) => setTimeout(r, 60));
  }
  return times;`;

export const percentile = (xs, p) => {
  const sorted = [...xs].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
};

// Splits the last pane until `count` panes stand beside the typed one, each at its prompt.
export async function otherPanes(app, count) {
  const others = [];
  while (others.length < count) {
    const known = await paneIds(app);
    await app.click(`[data-pane-id="${known.at(-1)}"] button[title="Split right"]`);
    const added = await until(async () => (await paneIds(app)).find((id) => !known.includes(id)), "the new pane");
    await waitPrompt(app, added);
    others.push(added);
  }
  return others;
}

// Runs `measure` while the given panes print `yes`, and stops them after.
export async function whileFlooding(app, flooding, measure) {
  for (const id of flooding) await write(app, id, "yes\r");
  await sleep(2000);
  try {
    return await measure();
  } finally {
    for (const id of flooding) await write(app, id, "\u0003");
    for (const id of flooding) await waitPrompt(app, id);
  }
}
