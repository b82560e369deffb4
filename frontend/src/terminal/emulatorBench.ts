// The emulator's own rate, for bench/terminal-render: the text written (in the pane's slices) into
// an emulator that no pane feeds. It lies over the pane's own emulator, at the same place and
// size, so it draws every frame as the pane does (an emulator outside the viewport stops drawing,
// which would measure parsing alone). Answers the milliseconds until all is parsed and one more
// frame is drawn, with the size it had.
import { FitAddon } from "@xterm/addon-fit";

import { useWorkspaceStore } from "../store/workspaceStore";
import { create_emulator } from "./emulator";
import { OUTPUT_SLICE_CHARS } from "./paneOutput";

interface EmulatorRun {
  ms: number;
  cols: number;
  rows: number;
}

const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));

export async function measure_emulator(text: string, paneId: string): Promise<EmulatorRun | null> {
  const pane = document.querySelector(`[data-pane-id="${CSS.escape(paneId)}"] .terminal-xterm`);
  if (!pane) return null;
  const rect = pane.getBoundingClientRect();
  const container = document.createElement("div");
  container.style.cssText = `position:fixed;margin:0;z-index:2147483647;left:${rect.left}px;top:${rect.top}px;width:${rect.width}px;height:${rect.height}px`;
  container.className = "terminal-xterm";
  document.body.appendChild(container);
  const term = create_emulator(useWorkspaceStore.getState().settings.terminalFontSize);
  const fit = new FitAddon();
  term.loadAddon(fit);
  term.open(container);
  fit.fit();
  await frame();
  const started = performance.now();
  await new Promise<void>((resolve) => {
    let offset = 0;
    const next = () => {
      if (offset >= text.length) {
        resolve();
        return;
      }
      const slice = text.slice(offset, offset + OUTPUT_SLICE_CHARS);
      offset += slice.length;
      term.write(slice, next);
    };
    next();
  });
  await frame();
  const ms = performance.now() - started;
  const run = { ms, cols: term.cols, rows: term.rows };
  term.dispose();
  container.remove();
  return run;
}
