import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { by_text, click, render, type_into, type Rendered } from "../testing/testDom";
import { project, summary } from "../testing/testFixtures";
import { initial_workspace_fields, useWorkspaceStore } from "../store/workspaceStore";
import { act } from "../testing/testDom";
import { apply_mcp_install_event, MCP_FAILED_TEXT, mcp_open_started } from "../store/mcpInstall";
import { LaunchLayoutView } from "./LaunchLayoutView";

let view: Rendered;
const cards = () => Array.from(view.container.querySelectorAll("li[data-slot]"));
const cardNames = () => cards().map((c) => c.querySelector("[data-agent-name]")!.textContent);
const button = (text: string, root: ParentNode = view.container) => by_text(root, "button", text) as HTMLButtonElement;
// A preset button holds its label and its count.
const preset = (label: string) =>
  Array.from(view.container.querySelectorAll<HTMLButtonElement>("button[title]")).find(
    (b) => b.querySelector("span")?.textContent === label,
  )!;

function open_project() {
  const state = useWorkspaceStore.getState();
  state.openWorkspaceSession(project("p1", "atlas"), summary("atlas"));
}

beforeEach(() => {
  useWorkspaceStore.setState(initial_workspace_fields());
});
afterEach(() => view?.unmount());

describe("LaunchLayoutView", () => {
  it("warns with the lines that say why an MCP server install failed, and only for that project", () => {
    open_project();
    const path = useWorkspaceStore.getState().project!.path;
    view = render(<LaunchLayoutView />);
    const warning = () => view.container.querySelector('[data-testid="mcp-install-warning"]');
    expect(warning()).toBeNull();
    const report = "npm install failed for the project-local MCP server.\n\nstdout:\n\n\nstderr:\nnpm error code E404\nnpm error 404 Not Found\n" +
      Array.from({ length: 20 }, (_, i) => `npm error detail ${i}`).join("\n");
    act(() => apply_mcp_install_event({ projectPath: "/other", status: "failed", message: "x" }));
    expect(warning()).toBeNull();
    act(() => apply_mcp_install_event({ projectPath: path, status: "failed", message: report }));
    expect(warning()?.textContent).toContain(MCP_FAILED_TEXT);
    expect(warning()?.querySelector("pre")?.textContent).toBe(
      "npm install failed for the project-local MCP server.\nnpm error 404 Not Found\nnpm error detail 0\nnpm error detail 1\nnpm error detail 2\nnpm error detail 3",
    );
    // The launch stays open to the user.
    expect(button("Launch").disabled).toBe(false);
    // A new open of the project starts without the old warning.
    act(() => mcp_open_started(path));
    expect(warning()).toBeNull();
  });

  it("shows the opened project's roster and the store follows every edit", () => {
    open_project();
    view = render(<LaunchLayoutView />);
    expect(cardNames()).toEqual(["Coordinator", "Builder 1", "Builder 2", "Tester 3"]);
    expect(preset("Squad").getAttribute("aria-pressed")).toBe("true");
    expect(view.container.textContent).toContain("4 agents ready");

    click(preset("Solo"));
    click(preset("Max"));
    expect(cardNames()).toEqual(["Coordinator", "Codex 2", "Codex 3", "Codex 4", "Codex 5", "Codex 6", "Codex 7", "Codex 8"]);
    expect(useWorkspaceStore.getState().layoutCount).toBe(8);
    expect(useWorkspaceStore.getState().agents).toHaveLength(8);

    // A card's tool, then the tool for all.
    click(button("Claude", cards()[1]));
    expect(cardNames()[1]).toBe("Claude 2");
    expect(view.container.textContent).toContain("1 claude");
    click(button("Claude"));
    expect(useWorkspaceStore.getState().agents.every((a) => a.cliType === "claude")).toBe(true);
    expect(button("Claude").getAttribute("aria-pressed")).toBe("true");

    // A custom card has a command field.
    click(button("Custom", cards()[0]));
    const field = cards()[0].querySelector<HTMLInputElement>('input[placeholder="my-cli --flag"]')!;
    type_into(field, "my-cli --fast");
    expect(useWorkspaceStore.getState().agents[0]).toMatchObject({ cliType: "custom", command: "my-cli --fast" });

    click(button("Add Agent"));
    expect(cardNames()[8]).toBe("Claude 9");
    expect(useWorkspaceStore.getState().layoutCount).toBe(9);
  });

  it("keeps at least one card", () => {
    open_project();
    view = render(<LaunchLayoutView />);
    click(preset("Pair"));
    const remove = () => cards().map((c) => c.querySelector<HTMLButtonElement>("button[title$='agent']")!);
    expect(remove().map((b) => [b.title, b.disabled])).toEqual([
      ["Remove agent", false],
      ["Remove agent", false],
    ]);
    click(remove()[0]);
    expect(cardNames()).toEqual(["Builder 1"]);
    expect(remove()[0]).toMatchObject({ title: "Need at least one agent", disabled: true });
    click(remove()[0]);
    expect(cards()).toHaveLength(1);
  });

  it("launches the confirmed layout with the roster bound to its panes and fresh sessions", () => {
    open_project();
    useWorkspaceStore.setState({
      agents: useWorkspaceStore.getState().agents.map((a, i) => (i === 0 ? { ...a, sessionId: "old-session" } : a)),
    });
    view = render(<LaunchLayoutView />);
    click(preset("Pair"));
    click(button("Launch"));

    const state = useWorkspaceStore.getState();
    expect(state.view).toBe("workspace");
    expect(state.panes).toHaveLength(2);
    expect(state.agents).toHaveLength(2);
    expect(state.panes.map((p) => p.agentId)).toEqual(state.agents.map((a) => a.id));
    expect(state.agents.map((a) => a.assignedTerminalPane)).toEqual(state.panes.map((p) => p.id));
    expect(state.panes.every((p) => p.cwd === "/work/atlas" && p.status === "idle")).toBe(true);
    expect(state.agents.some((a) => a.sessionId !== undefined)).toBe(false);
    expect(state.activePaneId).toBe(state.panes[0].id);
    expect(state.workspaceHistory[0]).toMatchObject({ layoutCount: 2, panes: state.panes, agents: state.agents });
  });

  it("does nothing without an open project", () => {
    view = render(<LaunchLayoutView />);
    expect(cards()).toHaveLength(0);
    expect(button("Launch").disabled).toBe(true);
    click(preset("Max"));
    click(button("Add Agent"));
    expect(useWorkspaceStore.getState()).toMatchObject({ layoutCount: 4, agents: [], panes: [] });
    click(button("← Back"));
    expect(useWorkspaceStore.getState().view).toBe("open");
  });
});
