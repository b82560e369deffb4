// Finding a codex or claude conversation id in a pane's recent output, so the agent can be
// resumed later.
import { provider_cli_types } from "./agentKinds";

// ESC and one final byte, or a CSI sequence: ESC [ parameters, intermediates, final byte.
const ESCAPE_SEQUENCE = /\u001b(?:[\u0040-\u005a\u005c-\u005f]|\[[\u0030-\u003f]*[\u0020-\u002f]*[\u0040-\u007e])/g;
const UUID = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
const LABELLED_UUID = new RegExp(`(?:session|conversation|chat|thread)(?:\\s*id)?\\s*[:#]?\\s*(${UUID})`, "i");
const LINE_WORDS = /codex|claude|session|conversation|chat|thread/i;
const ANY_UUID = new RegExp(UUID, "i");

export function strip_ansi(text: string): string {
  return text.replace(ESCAPE_SEQUENCE, "");
}

export function sniff_session_id(cliType: string, text: string): string | null {
  if (!(provider_cli_types as readonly string[]).includes(cliType)) return null;
  const plain = strip_ansi(text);
  const labelled = LABELLED_UUID.exec(plain);
  if (labelled) return labelled[1];
  for (const line of plain.split(/\r?\n/)) {
    if (!LINE_WORDS.test(line)) continue;
    const found = ANY_UUID.exec(line);
    if (found) return found[0];
  }
  return null;
}
