import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { act, by_text, click, render, type Rendered } from "../testing/testDom";
import { default_settings } from "../store/defaults";
import { agent, pane, project, provider_account as account, summary, task } from "../testing/testFixtures";
import type { Pane, ProviderAccount } from "../store/types";
import { initial_workspace_fields, useWorkspaceStore } from "../store/workspaceStore";
import { account_quotas, fleet_counts } from "./fleet";
import { pane_grid_layout } from "./gridLayout";
import { WorkspaceGrid } from "./WorkspaceGrid";
import { WorkspaceView, scan_values } from "./WorkspaceView";

const mounts: string[] = [];
vi.mock("../terminal/TerminalPane", () => ({
  TerminalPaneView: ({ pane }: { pane: Pane }) => {
    useEffect(() => {
      mounts.push(pane.id);
    }, [pane.id]);
    return <div data-pane={pane.id} />;
  },
}));

const panes = (n: number) => Array.from({ length: n }, (_, i) => pane(`p${i + 1}`));

describe("pane grid layout", () => {
  it.each([
    [1, undefined, ["p1"], 1, 1],
    [2, undefined, ["p1", "p2"], 2, 1],
    [3, undefined, ["p1", "p2", "p3"], 2, 2],
    [4, undefined, ["p1", "p2", "p3", "p4"], 2, 2],
    [5, undefined, ["p1", "p2", "p3", "p4", "p5"], 2, 3],
    [4, "p2", ["p2"], 1, 1],
    [1, "p1", ["p1"], 1, 1],
    [3, "gone", [], 1, 0],
  ])("%i panes, maximized %s: shows %j in %i columns and %i rows", (count, maximized, ids, columns, rows) => {
    const layout = pane_grid_layout(panes(count), maximized);
    expect(layout.visible.map((p) => p.id)).toEqual(ids);
    expect([layout.columns, layout.rows]).toEqual([columns, rows]);
  });
});

describe("fleet figures", () => {
  it("counts running agents and ready, complete and failed tasks", () => {
    const agents = [agent("a", { status: "running" }), agent("b", { status: "running" }), agent("c", { status: "failed" })];
    const tasks = [
      task("1", { status: "Ready" }),
      task("2", { status: "Complete" }),
      task("3", { status: "Failed" }),
      task("4", { status: "Blocked" }),
      task("5", { status: "Ready" }),
      task("6", { status: "Running" }),
    ];
    expect(fleet_counts(agents, tasks)).toEqual({ running: 2, queued: 2, completed: 1, failed: 1 });
  });

  it.each([
    ["quota left", { usageLimit: 100, usageUsed: 30 }, "70 left"],
    ["overdrawn quota", { provider: "claude" as const, usageLimit: 100, usageUsed: 130 }, "0 left"],
    ["no limit", { usageLimit: 0, usageUsed: 10 }, "untracked"],
    ["negative limit", { usageLimit: -5 }, "untracked"],
  ])("%s reads %j", (_, fields, text) => {
    expect(account_quotas([account("x", fields)])[0].text).toBe(text);
  });

  it("shows the first four enabled codex and claude accounts in settings order", () => {
    const accounts = [
      account("off", { enabled: false }),
      account("c1", {}),
      account("other", { provider: "gemini" as ProviderAccount["provider"] }),
      account("c2", { provider: "claude" }),
      account("c3", {}),
      account("c4", {}),
      account("c5", {}),
    ];
    expect(account_quotas(accounts).map((q) => q.id)).toEqual(["c1", "c2", "c3", "c4"]);
  });
});

describe("scan strip values", () => {
  it("shows the summary's values, or unknown and none where they are missing", () => {
    expect(scan_values({ ...summary("a"), languages: ["Rust", "TypeScript"], scripts: { dev: "vite", test: "vitest" } })).toEqual([
      ["Framework:", "react"],
      ["Package manager:", "npm"],
      ["Languages:", "Rust, TypeScript"],
      ["Scripts:", "dev, test"],
    ]);
    const empty = { ...summary("a"), framework: "", packageManager: "", languages: [], scripts: {} };
    expect(scan_values(empty).map(([, v]) => v)).toEqual(["unknown", "unknown", "unknown", "none"]);
    expect(scan_values(null).map(([, v]) => v)).toEqual(["unknown", "unknown", "unknown", "none"]);
  });
});

describe("WorkspaceView", () => {
  let view: Rendered | undefined;
  const show = () => (view = render(<WorkspaceView />));
  const shownPanes = () => Array.from(view!.container.querySelectorAll("[data-pane]")).map((el) => el.getAttribute("data-pane"));
  const grid = () => view!.container.querySelector<HTMLElement>('[data-testid="pane-grid"]');

  beforeEach(() => {
    mounts.length = 0;
    useWorkspaceStore.setState({ ...initial_workspace_fields(), view: "workspace" });
  });
  afterEach(() => {
    view?.unmount();
    view = undefined;
  });

  it("without a project offers to open one", () => {
    show();
    const button = by_text(view!.container, "button", "No workspace openOpen a local project to enter the main workspace.");
    expect(button).toBeDefined();
    click(button);
    expect(useWorkspaceStore.getState().view).toBe("open");
  });

  it("with a project and no panes creates Pane 1 in the project folder", () => {
    useWorkspaceStore.setState({ project: project("p", "app"), projectSummary: summary("app") });
    show();
    expect(view!.container.textContent).toContain("No terminal panes");
    click(by_text(view!.container, "button", "New terminal"));
    const { panes: created, activePaneId } = useWorkspaceStore.getState();
    expect(created.map((p) => [p.title, p.cwd])).toEqual([["Pane 1", "/work/app"]]);
    expect(activePaneId).toBe(created[0].id);
    expect(shownPanes()).toEqual([created[0].id]);
  });

  it("keeps New terminal disabled while no project is open", () => {
    view = render(<WorkspaceGrid />);
    const button = by_text(view.container, "button", "New terminal") as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    click(button);
    expect(useWorkspaceStore.getState().panes).toEqual([]);
  });

  it("lays the panes out in two columns", () => {
    useWorkspaceStore.setState({ project: project("p", "app"), projectSummary: summary("app"), panes: panes(3) });
    show();
    expect(shownPanes()).toEqual(["p1", "p2", "p3"]);
    expect(grid()!.style.gridTemplateColumns).toBe("repeat(2, minmax(0, 1fr))");
    expect(grid()!.style.gridTemplateRows).toBe("repeat(2, minmax(0, 1fr))");
  });

  it("shows a maximized pane alone, unmounting the others until it is restored", () => {
    useWorkspaceStore.setState({ project: project("p", "app"), projectSummary: summary("app"), panes: panes(4) });
    show();
    expect(mounts).toEqual(["p1", "p2", "p3", "p4"]);

    act(() => useWorkspaceStore.getState().setMaximizedPane("p2"));
    expect(shownPanes()).toEqual(["p2"]);
    expect(grid()!.style.gridTemplateColumns).toBe("repeat(1, minmax(0, 1fr))");
    expect(grid()!.style.gridTemplateRows).toBe("repeat(1, minmax(0, 1fr))");

    act(() => useWorkspaceStore.getState().setMaximizedPane(undefined));
    expect(shownPanes()).toEqual(["p1", "p2", "p3", "p4"]);
    expect(mounts).toEqual(["p1", "p2", "p3", "p4", "p1", "p3", "p4"]);
  });

  it("shows the scan and the fleet panel in the strip", () => {
    useWorkspaceStore.setState({
      project: project("p", "app"),
      projectSummary: { ...summary("app"), framework: "", scripts: {} },
      agents: [agent("a", { status: "running" })],
      tasks: [task("t", { status: "Ready" })],
      settings: {
        ...default_settings(),
        maxParallelAgents: 5,
        providerAccounts: [
          { ...default_settings().providerAccounts[1], usageLimit: 100, usageUsed: 130 },
          { ...default_settings().providerAccounts[0] },
        ],
      },
    });
    show();
    const text = view!.container.textContent;
    expect(text).toContain("Project scan");
    expect(text).toContain("Framework:unknown");
    expect(text).toContain("Languages:TypeScript");
    expect(text).toContain("Scripts:none");
    expect(text).toContain("Fleet Utilization1 / 5");
    expect(text).toContain("1 running1 queued0 completed0 failed");
    expect(text).toContain("Claude Primary0 left");
    expect(text).toContain("Codex Primaryuntracked");
  });
});
