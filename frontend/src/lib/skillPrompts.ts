// What a skill dropped onto a terminal pane carries, and the texts the pane types for it.
import { terminal_safe_text } from "./terminalSafeText";

// The drop payload keeps whatever types the sender put in; the prompt builders turn them into text.
interface DroppedSkill {
  name: unknown;
  description: unknown;
  path: unknown;
  relativePath: unknown;
  scope: unknown;
}

interface PreambleSkill {
  name: unknown;
  relativePath: unknown;
  description: unknown;
  enabled?: unknown;
}

export const skillDragMimeType = "application/x-quillmoor-skill";

export function parse_dropped_skill(data: string): DroppedSkill | null {
  try {
    const value = JSON.parse(data) as Record<string, unknown>;
    const { name, relativePath, description, path, scope } = value;
    if (!name || !relativePath) return null;
    return {
      name,
      description: description ?? "",
      path: path ?? "",
      relativePath,
      scope: scope ?? "workspace",
    };
  } catch {
    return null;
  }
}

// Field values come from outside the program: each one is made safe before it joins a prompt.
const field = (value: unknown) => terminal_safe_text(String(value));

export function skill_use_prompt(skill: Pick<DroppedSkill, "name" | "relativePath" | "description">): string {
  return [
    `Use the ${field(skill.name)} skill for this task.`,
    `Skill file: ${field(skill.relativePath)}`,
    `Description: ${field(skill.description)}`,
    "Apply the skill instructions before continuing with the current terminal task.",
  ].join(" ");
}

export const graphifier_preamble = [
  "Before reading or sharing broad project context, use the graphifier to create or refresh a compact code graph.",
  "Prefer graphifier summaries, symbols, and relationships over pasting large file contents so the Codex session saves tokens.",
  "Only expand into full files when the graph does not contain enough detail for the current task.",
].join(" ");

export function enabled_skills_preamble(skills: PreambleSkill[]): string {
  const enabled = skills.filter((skill) => skill.enabled);
  if (enabled.length === 0) return "";
  return [
    "Enabled skills for this workspace:",
    ...enabled.map((skill) => `- ${field(skill.name)} (${field(skill.relativePath)}): ${field(skill.description)}`),
    "Automatically use an enabled skill when it clearly matches the user's request. If the user explicitly names one, read that SKILL.md before continuing.",
  ].join("\n");
}

export function with_codex_preamble(prompt: string, skills: PreambleSkill[] = []): string {
  return [graphifier_preamble, enabled_skills_preamble(skills), prompt].filter((part) => part !== "").join("\n\n");
}
