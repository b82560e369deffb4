import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { act, by_text, click, render, type_into, type Rendered } from "../testing/testDom";
import { list_skills } from "../lib/commands";
import { project } from "../testing/testFixtures";
import { initial_workspace_fields, useWorkspaceStore } from "../store/workspaceStore";
import { builtinSkillCatalogue, filter_catalogue, skill_copy_text, skill_category_tone } from "./catalogue";
import type { Skill } from "../lib/records";
import { skillDragMimeType } from "../lib/skillPrompts";
import { SkillsPanel } from "./SkillsPanel";

vi.mock("../lib/commands", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../lib/commands")>()),
  list_skills: vi.fn(),
}));
const listSkills = vi.mocked(list_skills);

let rendered: Rendered | undefined;
afterEach(() => {
  rendered?.unmount();
  rendered = undefined;
  vi.useRealTimers();
});

const titles = (search: string) => filter_catalogue(builtinSkillCatalogue, search).map((entry) => entry.title);

describe("catalogue", () => {
  const rows: Array<[string, string[]]> = [
    ["", ["Harlequist", "Keswold", "Cordwain", "Ostravel MCP", "Morvenna", "Tessaly"]],
    ["  SEC  ", ["Harlequist", "Ostravel MCP"]],
    ["notes", ["Morvenna", "Tessaly"]],
    ["research", ["Morvenna", "Tessaly"]],
    ["cordwain", ["Cordwain"]],
    ["zzz", []],
  ];
  it.each(rows)("search %j keeps %j", (search, expected) => {
    expect(titles(search)).toEqual(expected);
  });

  it("tones a badge by category, other categories in the muted tone", () => {
    expect(skill_category_tone("Security")).toBe("text-danger/80 bg-danger/[0.08] border-danger/20");
    expect(skill_category_tone("Workflow")).toContain("text-warning/80");
    expect(skill_category_tone("toString")).toBe("text-text-muted/80 bg-white/[0.04] border-white/[0.08]");
  });

  it("copy text is a heading, two line feeds and the description", () => {
    expect(skill_copy_text({ id: "x", title: "T", description: "D", source: "builtin" })).toBe("# T\n\nD");
    expect(skill_copy_text({ id: "x", title: "T", source: "builtin" })).toBe("# T\n\n");
  });
});

describe("SkillsPanel", () => {
  let writeText: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    useWorkspaceStore.setState(initial_workspace_fields());
    listSkills.mockReset();
    writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  });

  const show = () => (rendered = render(<SkillsPanel />)).container;
  const items = (root: HTMLElement) => Array.from(root.querySelectorAll("li button")).map((b) => b.getAttribute("title"));

  it("filters the list, keeps the count at 6 and says when nothing matches", () => {
    const root = show();
    const search = root.querySelector<HTMLInputElement>('input[placeholder="Search skills"]')!;
    expect(items(root)).toHaveLength(6);
    type_into(search, " SEC ");
    expect(items(root)).toEqual(["Harlequist", "Ostravel MCP"]);
    expect(by_text(root, "h3 span", "2")).toBeDefined();
    type_into(search, "nothing like it");
    expect(root.textContent).toContain("No skills match your search.");
    expect(by_text(root, "span", "6")).toBeDefined();
    expect(root.querySelector("h3")).toBeNull();
  });

  it("opens an entry and comes back to the list with the same search text", () => {
    const root = show();
    type_into(root.querySelector<HTMLInputElement>("input")!, "notes");
    click(root.querySelector("li button"));
    expect(root.querySelector("pre")!.textContent).toBe("# Morvenna\n\nUse Obsidian-style notes as durable agent memory.\n");
    expect(root.querySelector('[aria-label="Built-in"]')).not.toBeNull();
    click(root.querySelector('[aria-label="Back to skills list"]'));
    expect(root.querySelector<HTMLInputElement>("input")!.value).toBe("notes");
    expect(items(root)).toHaveLength(2);
  });

  it("copies the entry's text and shows Copied for 1,800 ms", async () => {
    vi.useFakeTimers();
    const root = show();
    click(by_text(root, "li button span", "Keswold"));
    const copy = by_text(root, "button", "Copy")!;
    await act(async () => {
      copy.click();
    });
    expect(writeText).toHaveBeenCalledWith("# Keswold\n\nSearch-engine optimization playbook for shipping content that ranks.");
    expect(copy.textContent).toBe("Copied");
    await act(async () => {
      vi.advanceTimersByTime(1799);
    });
    expect(copy.textContent).toBe("Copied");
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(copy.textContent).toBe("Copy");
  });

  it("a refused clipboard changes nothing", async () => {
    writeText.mockRejectedValueOnce(new Error("denied"));
    const root = show();
    click(root.querySelector("li button"));
    const copy = by_text(root, "button", "Copy")!;
    await act(async () => {
      copy.click();
    });
    expect(copy.textContent).toBe("Copy");
  });

  const review: Skill = {
    name: "review",
    description: "Review the diff",
    path: "/work/app/.codex/skills/review/SKILL.md",
    relativePath: ".codex/skills/review/SKILL.md",
    scope: "workspace",
  };
  const pdf: Skill = {
    name: "pdf",
    description: "Read PDF files",
    path: "/work/app/.codex/skills/anthropic/pdf/SKILL.md",
    relativePath: ".codex/skills/anthropic/pdf/SKILL.md",
    scope: "workspace",
  };
  const settle = () => act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));
  const itemNamed = (root: HTMLElement, title: string) =>
    Array.from(root.querySelectorAll<HTMLButtonElement>("li button")).find(
      (b) => b.querySelector(".truncate")?.textContent === title,
    )!;

  it("lists the project's skills as drag sources carrying their Skill record; built-ins cannot be dragged", async () => {
    useWorkspaceStore.setState({ project: project("p1", "app") });
    listSkills.mockResolvedValue([pdf, review]);
    const root = show();
    await settle();
    expect(listSkills).toHaveBeenCalledWith("/work/app");
    expect(items(root).slice(6)).toEqual(["Drag onto a terminal to paste · pdf", "Drag onto a terminal to paste · review"]);

    const own = itemNamed(root, "review");
    expect(own.getAttribute("draggable")).toBe("true");
    expect(own.className).toContain("cursor-grab");
    const data = new Map<string, string>();
    const start = new Event("dragstart", { bubbles: true, cancelable: true });
    Object.defineProperty(start, "dataTransfer", {
      value: { setData: (type: string, value: string) => data.set(type, value), effectAllowed: "all" },
    });
    act(() => {
      own.dispatchEvent(start);
    });
    expect(JSON.parse(data.get(skillDragMimeType)!)).toEqual(review);

    for (const title of builtinSkillCatalogue.map((entry) => entry.title)) {
      const builtin = itemNamed(root, title);
      expect(builtin.getAttribute("draggable")).toBeNull();
      expect(builtin.className).not.toContain("cursor-grab");
      expect(builtin.getAttribute("title")).toBe(title);
    }

    // The search covers them too.
    type_into(root.querySelector<HTMLInputElement>('input[placeholder="Search skills"]')!, "diff");
    expect(items(root)).toEqual(["Drag onto a terminal to paste · review"]);
  });

  it("shows the catalogue alone without a project or when the project's skills cannot be listed", async () => {
    let root = show();
    await settle();
    expect(listSkills).not.toHaveBeenCalled();
    expect(items(root)).toHaveLength(6);
    rendered!.unmount();

    useWorkspaceStore.setState({ project: project("p1", "app") });
    listSkills.mockRejectedValue("Project path is not a directory");
    root = show();
    await settle();
    expect(items(root)).toHaveLength(6);
  });
});
