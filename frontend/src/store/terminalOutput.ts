// Bounds the output kept per pane: the newest chunks, within a character budget.

export const MAX_OUTPUT_CHUNKS = 1000;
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
