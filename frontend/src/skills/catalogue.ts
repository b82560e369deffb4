// The skills panel's fixed built-in catalogue, the project's own skills beside it, their search
// and the look of a category badge.
import type { Skill } from "../lib/records";

export interface CatalogueSkill {
  id: string;
  title: string;
  description?: string;
  category?: string;
  source: string;
  // The skill file the entry stands for: only such an entry can be dragged onto a terminal.
  skill?: Skill;
}

// A skill that has its file in the project (a workspace skill, an installed public skill).
export function project_skill_entry(skill: Skill): CatalogueSkill {
  return { id: skill.relativePath, title: skill.name, description: skill.description, source: skill.scope, skill };
}

export const builtinSkillCatalogue: readonly CatalogueSkill[] = [
  {
    id: "vellin-skill-security-audit",
    title: "Harlequist",
    category: "Security",
    description:
      "Senior security-engineer instincts for any agent that reads, writes, or reviews code. OWASP Top 10, CWE Top 25, and supply-chain coverage.",
    source: "builtin",
  },
  {
    id: "vellin-skill-seo",
    title: "Keswold",
    category: "Growth",
    description: "Search-engine optimization playbook for shipping content that ranks.",
    source: "builtin",
  },
  {
    id: "vellin-skill-github-commit",
    title: "Cordwain",
    category: "Workflow",
    description: "Disciplined Git commits with clear, scoped messages.",
    source: "builtin",
  },
  {
    id: "vellin-skill-ostravel-mcp",
    title: "Ostravel MCP",
    category: "Building",
    description: "Wire up the Ostravel Model Context Protocol server in seconds.",
    source: "builtin",
  },
  {
    id: "vellin-skill-obsidian",
    title: "Morvenna",
    category: "Research",
    description: "Use Obsidian-style notes as durable agent memory.",
    source: "builtin",
  },
  {
    id: "vellin-skill-research",
    title: "Tessaly",
    category: "Research",
    description: "Deep, sourced research with structured notes you can act on.",
    source: "builtin",
  },
];

// Entries whose title, description or category holds the trimmed, lower-cased query; catalogue order.
export function filter_catalogue(entries: readonly CatalogueSkill[], search: string): CatalogueSkill[] {
  const query = search.trim().toLowerCase();
  if (!query) return [...entries];
  return entries.filter(
    (entry) =>
      entry.title.toLowerCase().includes(query) ||
      (entry.description?.toLowerCase().includes(query) ?? false) ||
      (entry.category?.toLowerCase().includes(query) ?? false),
  );
}

// Text in the tone at 80 %, background at 8 %, border at 20 %.
const CATEGORY_TONES: Record<string, string> = {
  Security: "text-danger/80 bg-danger/[0.08] border-danger/20",
  Building: "text-primary/80 bg-primary/[0.08] border-primary/20",
  Research: "text-info/80 bg-info/[0.08] border-info/20",
  Growth: "text-success/80 bg-success/[0.08] border-success/20",
  Workflow: "text-warning/80 bg-warning/[0.08] border-warning/20",
};
const OTHER_CATEGORY_TONE = "text-text-muted/80 bg-white/[0.04] border-white/[0.08]";

export function skill_category_tone(category: string): string {
  return Object.prototype.hasOwnProperty.call(CATEGORY_TONES, category) ? CATEGORY_TONES[category] : OTHER_CATEGORY_TONE;
}

// What the detail view copies: a heading, a blank line and the description, no final line feed.
export function skill_copy_text(entry: CatalogueSkill): string {
  return `# ${entry.title}\n\n${entry.description ?? ""}`;
}
