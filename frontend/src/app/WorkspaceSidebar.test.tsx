import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { pane } from "../testing/testFixtures";
import { useWorkspaceStore } from "../store/workspaceStore";
import { TerminalService } from "../terminal/terminalService";
import type { WorkspaceHistoryEntry } from "../store/types";
import { history_entry_subtitle, rename_commit_name } from "./sidebarRules";
import { by_text, click, key_down, render, type_into, type Rendered } from "../testing/testDom";
import { WorkspaceSidebar } from "./WorkspaceSidebar";

const entry = (id: string, name: string, summary: Partial<WorkspaceHistoryEntry["summary"]> = {}): WorkspaceHistoryEntry => ({
  project: { id, name, path: `/work/${id}`, framework: "", packageManager: "", createdAt: "", updatedAt: "", lastOpenedAt: "" },
  summary: { path: `/work/${id}`, name, isGitRepo: false, framework: "", packageManager: "", languages: [], scripts: {},
    testCommands: [], buildCommands: [], importantFiles: [], importantDirectories: [], ...summary },
});

describe("rename rules", () => {
  it.each([
    ["Alpha", "  Beta  ", "Beta"],
    ["Alpha", "", null],
    ["Alpha", "   ", null],
    ["Alpha", "Alpha", null],
    ["Alpha", " Alpha ", null],
    ["Alpha", "alpha", "alpha"],
  ])("%j renamed to %j commits %j", (current, draft, expected) => {
    expect(rename_commit_name(current, draft)).toBe(expected);
  });

  it("subtitles an entry by framework, else first language, else path", () => {
    expect(history_entry_subtitle(entry("a", "A", { framework: "vite", languages: ["ts"] }))).toBe("vite");
    expect(history_entry_subtitle(entry("a", "A", { languages: ["rust", "c"] }))).toBe("rust");
    expect(history_entry_subtitle(entry("a", "A"))).toBe("/work/a");
  });
});

describe("WorkspaceSidebar", () => {
  let view: Rendered;
  const renameWorkspace = vi.fn();
  const removeWorkspace = vi.fn();
  const switchWorkspace = vi.fn();
  const destroy = vi.spyOn(TerminalService, "destroy").mockResolvedValue(null);

  beforeEach(() => {
    useWorkspaceStore.setState({
      view: "workspace",
      project: entry("a", "Alpha").project,
      workspaceHistory: [entry("a", "Alpha"), entry("b", "Beta")],
      renameWorkspace,
      removeWorkspace,
      switchWorkspace,
    });
    view = render(<WorkspaceSidebar />);
  });
  afterEach(() => {
    view.unmount();
    vi.clearAllMocks();
  });

  const menuButtons = () => view.container.querySelectorAll<HTMLElement>('[aria-label="Workspace menu"]');
  const startRename = (index: number) => {
    click(menuButtons()[index]);
    click(by_text(view.container, '[role="menuitem"]', "Rename"));
    const input = view.container.querySelector<HTMLInputElement>('input[aria-label="Workspace name"]');
    expect(input).not.toBeNull();
    expect(document.activeElement).toBe(input);
    return input!;
  };

  it("commits a trimmed new name with Enter, once", () => {
    const input = startRename(1);
    expect(input.value).toBe("Beta");
    type_into(input, "  Gamma ");
    key_down(input, "Enter");
    expect(renameWorkspace.mock.calls).toEqual([["b", "Gamma"]]);
    expect(view.container.querySelector("input")).toBeNull();
    expect(switchWorkspace).not.toHaveBeenCalled();
  });

  it("commits when the field loses the focus", () => {
    const input = startRename(0);
    type_into(input, "Renamed");
    act(() => input.blur());
    expect(renameWorkspace.mock.calls).toEqual([["a", "Renamed"]]);
    expect(view.container.querySelector("input")).toBeNull();
  });

  it.each([
    ["a blank name", "   ", "Enter"],
    ["the current name", "Beta", "Enter"],
    ["Escape", "Other", "Escape"],
  ])("changes nothing for %s", (_case, text, key) => {
    const input = startRename(1);
    type_into(input, text);
    key_down(input, key);
    expect(view.container.querySelector("input")).toBeNull();
    expect(renameWorkspace).not.toHaveBeenCalled();
    expect(by_text(view.container, "span", "Beta")).toBeDefined();
  });

  it("keeps clicks in the field from reaching the entry", () => {
    const input = startRename(0);
    click(input);
    expect(switchWorkspace).not.toHaveBeenCalled();
  });

  it("removes and opens through the entry menu, one menu at a time", () => {
    click(menuButtons()[0]);
    click(menuButtons()[1]);
    expect(view.container.querySelectorAll('[role="menu"]')).toHaveLength(1);
    click(by_text(view.container, '[role="menuitem"]', "Remove"));
    expect(removeWorkspace.mock.calls).toEqual([["b"]]);
    expect(destroy).not.toHaveBeenCalled();  // Beta had no panes
    expect(view.container.querySelector('[role="menu"]')).toBeNull();
    click(menuButtons()[0]);
    click(by_text(view.container, '[role="menuitem"]', "Open workspace"));
    expect(switchWorkspace.mock.calls).toEqual([["a"]]);
  });

  it("closes the menu on a press outside it and toggles it with its control", () => {
    click(menuButtons()[0]);
    click(document.body);
    expect(view.container.querySelector('[role="menu"]')).toBeNull();
    click(menuButtons()[0]);
    click(menuButtons()[0]);
    expect(view.container.querySelector('[role="menu"]')).toBeNull();
    expect(switchWorkspace).not.toHaveBeenCalled();
  });

  it("ends the processes of every pane of the workspace it removes, open or not", () => {
    const panes = (ids: string[]) => ids.map((id) => pane(id, { status: "running" }));
    useWorkspaceStore.setState({
      panes: panes(["live-1", "live-2"]),
      workspaceHistory: [entry("a", "Alpha"), { ...entry("b", "Beta"), panes: panes(["b-1"]) }],
    });
    for (const [index, expected] of [[1, ["b-1"]], [0, ["live-1", "live-2"]]] as const) {
      destroy.mockClear();
      click(menuButtons()[index]);
      click(by_text(view.container, '[role="menuitem"]', "Remove"));
      expect(destroy.mock.calls.map(([id]) => id)).toEqual(expected);
    }
  });
});
