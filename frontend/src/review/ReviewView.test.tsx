import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { act, by_text, click, render, type Rendered } from "../testing/testDom";
import type { QuillmoorBridge } from "../lib/bridge";
import { pane, project, task } from "../testing/testFixtures";
import type { GitStatus } from "../lib/records";
import { initial_workspace_fields, useWorkspaceStore } from "../store/workspaceStore";
import { build_review_report } from "./reviewReport";
import { ReviewView } from "./ReviewView";

interface Pending {
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

// Every call waits for the test to answer it.
let pending: Record<string, Pending[]>;
let view: Rendered;

function answer(command: string, value: unknown, { fail = false } = {}) {
  const call = pending[command]?.shift();
  if (!call) throw new Error(`no pending ${command}`);
  return act(async () => (fail ? call.reject(value) : call.resolve(value)));
}
const calls = (command: string) => (pending[command] ?? []).map((c) => c.args);

const status = (fields: Partial<GitStatus> = {}): GitStatus => ({
  branch: "main",
  changedFiles: ["src/app.ts", "new.txt"],
  statusText: " M src/app.ts\n?? new.txt\n",
  diffStat: " src/app.ts | 1 +\n",
  diff: "diff --git a/src/app.ts b/src/app.ts\n+x\n",
  diffError: "",
  ...fields,
});
const text = () => view.container.textContent ?? "";
const diffBlock = () => view.container.querySelector("[data-review-diff]")?.textContent ?? null;
const diffError = () => view.container.querySelector("[data-review-diff-error]")?.textContent ?? null;
const button = (label: string) =>
  (by_text(view.container, "button", label) ?? view.container.querySelector(`button[title="${label}"]`)) as HTMLButtonElement;

beforeEach(() => {
  pending = {};
  const bridge: QuillmoorBridge = {
    label: "main",
    invoke: vi.fn(
      (command: string, args?: Record<string, unknown>) =>
        new Promise((resolve, reject) => (pending[command] ??= []).push({ args: args ?? {}, resolve, reject })),
    ),
    listen: vi.fn(async () => () => {}),
    window: { minimize: vi.fn(async () => {}), toggleMaximize: vi.fn(async () => {}), close: vi.fn(async () => {}) },
  };
  window.__QUILLMOOR__ = bridge;
  useWorkspaceStore.setState(initial_workspace_fields());
  useWorkspaceStore.setState({ view: "review", project: project("p1", "atlas") });
});
afterEach(() => {
  view?.unmount();
  delete window.__QUILLMOOR__;
});

describe("ReviewView", () => {
  it("without a project shows only the empty state and asks git nothing", () => {
    useWorkspaceStore.setState({ project: null });
    view = render(<ReviewView />);
    expect(text()).toBe("No project openOpen a project before reviewing changes.");
    expect(calls("git_status")).toEqual([]);
  });

  it("loads the open project's status and shows its files, diff and task counts", async () => {
    useWorkspaceStore.setState({
      tasks: [task("a", { status: "Complete" }), task("b", { status: "Complete" }), task("c", { status: "Running" })],
    });
    view = render(<ReviewView />);
    expect(calls("git_status")).toEqual([{ path: "/work/atlas" }]);
    expect(button("Refresh").disabled).toBe(true);
    expect(text()).toContain("No changes detected.");
    expect(diffBlock()).toBe("Refresh to load diff.");
    expect(text()).toContain("2 complete0 failed");

    await answer("git_status", status());
    expect(useWorkspaceStore.getState().git).toEqual(status());
    expect(button("Refresh").disabled).toBe(false);
    const files = Array.from(view.container.querySelectorAll("li")).map((li) => li.textContent);
    expect(files).toEqual(["src/app.ts", "new.txt"]);
    expect(diffBlock()).toBe(status().diff);

    act(() => useWorkspaceStore.setState({ git: status({ diff: "" }), tasks: [task("f", { status: "Failed" })] }));
    expect(diffBlock()).toBe(" src/app.ts | 1 +\n");
    expect(text()).toContain("0 complete1 failed");
    expect(by_text(view.container, "span", "1 failed")!.className).toContain("red");
    expect(by_text(view.container, "span", "0 complete")!.className).toContain("emerald");
  });

  it("shows why a diff was left out in its place, with the files and the summary git could give", async () => {
    const limit = "git output is larger than 33554432 bytes";
    view = render(<ReviewView />);
    await answer("git_status", status({ diff: "", diffError: limit }));
    const files = Array.from(view.container.querySelectorAll("li")).map((li) => li.textContent);
    expect(files).toEqual(["src/app.ts", "new.txt"]);
    const cases: [Partial<GitStatus>, string | null, string | null][] = [
      [{ diff: "", diffError: limit }, limit, status().diffStat],
      [{ diff: "", diffStat: "", diffError: "fatal: bad object\n" }, "fatal: bad object\n", null],
      [{ diffStat: "", diffError: limit }, null, status().diff],
      [{ diff: "", diffStat: "" }, null, "Refresh to load diff."],
    ];
    for (const [fields, shownError, shownDiff] of cases) {
      act(() => useWorkspaceStore.setState({ git: status(fields) }));
      expect([diffError(), diffBlock()]).toEqual([shownError, shownDiff]);
    }
  });

  it("keeps the last status when a refresh fails, and drops an answer for a project no longer open", async () => {
    useWorkspaceStore.setState({ git: status({ branch: "kept" }) });
    view = render(<ReviewView />);
    await answer("git_status", "fatal: broken", { fail: true });
    expect(useWorkspaceStore.getState().git?.branch).toBe("kept");

    click(button("Refresh"));
    act(() => useWorkspaceStore.setState({ project: project("p2", "beacon") }));
    expect(calls("git_status")).toEqual([{ path: "/work/atlas" }, { path: "/work/beacon" }]);
    // The new project's answer comes first; the old one, late, must not replace it.
    pending.git_status.reverse();
    await answer("git_status", status({ branch: "beacon-branch" }));
    await answer("git_status", status({ branch: "atlas-branch" }));
    expect(useWorkspaceStore.getState().git?.branch).toBe("beacon-branch");
  });

  it("shows git's error, never \"No changes detected.\", while the last refresh failed", async () => {
    const error = "fatal: not a git repository (or any of the parent directories): .git\n";
    view = render(<ReviewView />);
    await answer("git_status", error, { fail: true });
    expect(view.container.querySelector('[role="alert"]')?.textContent).toBe(error);
    expect(text()).not.toContain("No changes detected.");

    click(button("Refresh"));
    await answer("git_status", status({ changedFiles: [] }));
    expect(view.container.querySelector('[role="alert"]')).toBeNull();
    expect(text()).toContain("No changes detected.");

    // Another project's failure is not shown as this one's.
    click(button("Refresh"));
    act(() => useWorkspaceStore.setState({ project: project("p2", "beacon") }));
    await answer("git_status", error, { fail: true });
    expect(view.container.querySelector('[role="alert"]')).toBeNull();
  });

  it("never shows or exports the previous project's status as the newly opened one's", async () => {
    view = render(<ReviewView />);
    await answer("git_status", status({ branch: "atlas-branch" }));
    expect(diffBlock()).toBe(status().diff);

    act(() => useWorkspaceStore.setState({ project: project("p2", "beacon") }));
    expect(useWorkspaceStore.getState().git?.branch).toBe("atlas-branch");
    expect(diffBlock()).toBe("Refresh to load diff.");
    expect(view.container.querySelectorAll("li")).toHaveLength(0);
    click(button("Export report"));
    expect(calls("export_review_report")).toEqual([
      { projectPath: "/work/beacon", title: "beacon", content: build_review_report("beacon", null) },
    ]);

    await answer("git_status", status({ branch: "beacon-branch" }));
    expect(diffBlock()).toBe(status().diff);
  });

  it("shows a status only as the project's it was read for, also after the store starts anew", async () => {
    view = render(<ReviewView />);
    await answer("git_status", status());
    view.unmount();
    act(() => useWorkspaceStore.setState({ ...initial_workspace_fields(), project: project("p1", "atlas"), git: status({ diff: "stale" }) }));
    view = render(<ReviewView />);
    expect(diffBlock()).toBe("Refresh to load diff.");
  });

  it("Run tests types npm test into the first pane only when there is one", async () => {
    view = render(<ReviewView />);
    click(button("Run tests"));
    expect(calls("run_command")).toEqual([]);

    act(() => useWorkspaceStore.setState({ panes: [pane("first"), pane("second")] }));
    click(button("Run tests"));
    expect(calls("run_command")).toEqual([{ paneId: "first", command: "npm test", cwd: "/work/atlas" }]);
    await answer("run_command", "No process", { fail: true });
    expect(text()).not.toContain("No process");
  });

  it("exports the report built from the shown status and tells where it went", async () => {
    view = render(<ReviewView />);
    click(button("Export report"));
    expect(calls("export_review_report")).toEqual([
      { projectPath: "/work/atlas", title: "atlas", content: build_review_report("atlas", null) },
    ]);
    await answer("export_review_report", "disk full", { fail: true });
    expect(view.container.querySelector('[role="status"]')).toBeNull();

    await answer("git_status", status());
    click(button("Export report"));
    expect(calls("export_review_report")[0].content).toBe(build_review_report("atlas", status()));
    await answer("export_review_report", "/work/atlas/.quillmoor/missions/atlas-review.md");
    expect(view.container.querySelector('[role="status"]')!.textContent).toBe(
      "Exported /work/atlas/.quillmoor/missions/atlas-review.md",
    );
  });
});
