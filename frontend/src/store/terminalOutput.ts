// The output kept per pane, for a pane view that mounts after its pane printed: the newest
// chunks, within a character budget. A store of its own, never part of the saved workspace.
import { create } from "zustand";

import { omit } from "./records";

const MAX_OUTPUT_CHUNKS = 1000;
// Counted in UTF-16 code units, as JavaScript string lengths are.
export const MAX_OUTPUT_CHARS = 524_288;

export function trim_terminal_output(chunks: string[]): string[] {
  const recent = chunks.length > MAX_OUTPUT_CHUNKS ? chunks.slice(chunks.length - MAX_OUTPUT_CHUNKS) : chunks;
  const kept: string[] = [];
  let total = 0;
  for (let i = recent.length - 1; i >= 0; i--) {
    const room = MAX_OUTPUT_CHARS - total;
    if (room <= 0) break;
    const chunk = recent[i];
    if (chunk.length > room) {
      kept.push(chunk.slice(chunk.length - room));
      break;
    }
    kept.push(chunk);
    total += chunk.length;
  }
  return kept.reverse();
}

interface TerminalOutputState {
  terminalOutput: Record<string, string[]>;
  appendTerminalOutput(paneId: string, text: string): void;
  dropTerminalOutput(paneId: string): void;
}

export function create_terminal_output_store() {
  return create<TerminalOutputState>()((set, get) => ({
    terminalOutput: {},

    appendTerminalOutput: (paneId, text) => {
      const output = get().terminalOutput;
      set({ terminalOutput: { ...output, [paneId]: trim_terminal_output([...(output[paneId] ?? []), text]) } });
    },

    dropTerminalOutput: (paneId) => {
      const output = get().terminalOutput;
      if (Object.hasOwn(output, paneId)) set({ terminalOutput: omit(output, paneId) });
    },
  }));
}

export type TerminalOutputStore = ReturnType<typeof create_terminal_output_store>;

export const useTerminalOutputStore: TerminalOutputStore = create_terminal_output_store();
