// What a terminal pane accepts by drag and drop, and the text each drop types into its process.
import { parse_dropped_skill, skill_use_prompt, skillDragMimeType, with_codex_preamble } from "../lib/skillPrompts";
import { terminal_safe_text } from "../lib/terminalSafeText";

export const filePathDragMimeType = "application/x-quillmoor-file-path";
export const plainTextMimeType = "text/plain";

export type DropKind = "skill" | "path";

export const DROP_LABELS: Readonly<Record<DropKind, string>> = {
  skill: "Drop skill into this terminal",
  path: "Drop file path into this terminal",
};

export function drop_kind(types: Iterable<string> | null | undefined): DropKind | null {
  const offered = Array.from(types ?? []);
  if (offered.includes(skillDragMimeType)) return "skill";
  if (offered.includes(filePathDragMimeType) || offered.includes(plainTextMimeType)) return "path";
  return null;
}

interface SkillDropText {
  // The prompt as the prompt history records it.
  prompt: string;
  // What is typed: the prompt, after the codex preamble for codex panes, and a carriage return.
  text: string;
}

export function skill_drop_text(data: string, cliType: string | undefined): SkillDropText | null {
  const skill = parse_dropped_skill(data);
  if (!skill) return null;
  const prompt = skill_use_prompt(skill);
  return { prompt, text: `${cliType === "codex" ? with_codex_preamble(prompt) : prompt}\r` };
}

// A dropped path is typed, not run: it never carries a line end or any other control code.
export function path_drop_text(pathData: string, plainText: string): string {
  return terminal_safe_text(pathData || plainText);
}
