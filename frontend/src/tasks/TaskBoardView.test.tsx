import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { act, by_text, click, render, type Rendered } from "../testing/testDom";
import { agent, project, task } from "../testing/testFixtures";
import type { Task } from "../store/types";
import { initial_workspace_fields, useWorkspaceStore } from "../store/workspaceStore";
import { TaskBoardView } from "./TaskBoardView";

const OLD = "2024-05-01T00:00:00.000Z";
let view: Rendered;

const column = (status: string) => view.container.querySelector<HTMLElement>(`[data-column="${status}"]`)!;
const card = (id: string) => view.container.querySelector<HTMLElement>(`[data-task-id="${id}"]`)!;
const stored = (id: string) => useWorkspaceStore.getState().tasks.find((t) => t.id === id)!;
const cardIds = (status: string) =>
  Array.from(column(status).querySelectorAll<HTMLElement>("[data-task-id]")).map((el) => el.dataset.taskId);
const count = (status: string) => column(status).querySelector("header")!.textContent!.slice(status.length);

function show(tasks: Task[]) {
  useWorkspaceStore.setState({ tasks });
  view = render(<TaskBoardView />);
}

// A drag event carrying `data` (jsdom has no DataTransfer); `written` collects setData calls.
function drag_event(type: string, data: Record<string, string>, written: Record<string, string> = {}) {
  const event = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(event, "dataTransfer", {
    value: {
      types: Object.keys(data),
      getData: (t: string) => data[t] ?? "",
      setData: (t: string, v: string) => (written[t] = v),
    },
  });
  act(() => {
    (type === "dragstart" ? card(data.__card) : column(data.__column)).dispatchEvent(event);
  });
  return event;
}
const dropOn = (status: string, data: Record<string, string>) => drag_event("drop", { ...data, __column: status });

beforeEach(() => {
  useWorkspaceStore.setState(initial_workspace_fields());
  useWorkspaceStore.setState({ project: project("p1"), view: "tasks", agents: [agent("a1", { name: "Builder One" })] });
});
afterEach(() => view?.unmount());

describe("TaskBoardView", () => {
  it("shows the empty state only when there are no tasks at all", () => {
    show([]);
    expect(view.container.textContent).toBe("No tasks yetCreate a mission from Commander to populate the execution board.");
    view.unmount();

    show([task("c", { status: "Cancelled" })]);
    expect(view.container.textContent).not.toContain("No tasks yet");
    expect(card("c")).toBeNull();
  });

  it("puts each task in its status column in store order, with the counts", () => {
    show([
      task("b1", { status: "Backlog" }),
      task("r1", { status: "Running" }),
      task("x", { status: "Blocked" }),
      task("b2", { status: "Backlog" }),
      task("f1", { status: "Failed" }),
      task("n1", { status: "Needs Review" }),
      task("c1", { status: "Complete" }),
      task("y", { status: "Cancelled" }),
    ]);
    const headings = Array.from(view.container.querySelectorAll("[data-column] h2")).map((h) => h.textContent);
    expect(headings).toEqual(["Backlog", "Ready", "Running", "Needs Review", "Complete", "Failed"]);
    expect(headings.map((status) => count(status!))).toEqual(["2", "0", "1", "1", "1", "1"]);
    expect(cardIds("Backlog")).toEqual(["b1", "b2"]);
    expect(card("x")).toBeNull();
    expect(card("y")).toBeNull();
  });

  it("shows a card's title, badges, description and agent", () => {
    show([
      task("known", { title: "Wire login", priority: "high", type: "bug", description: "Long text", assignedAgentId: "a1" }),
      task("foreign", { priority: "low", assignedAgentId: "other-workspace-agent" }),
      task("none", { priority: "medium" }),
    ]);
    const badges = (id: string) => Array.from(card(id).querySelectorAll("span.rounded")).map((b) => [b.textContent, b.className]);
    expect(card("known").textContent).toBe("Wire loginhighLong textbugBuilder OneRetryRun");
    expect(badges("known")[0][1]).toContain("amber");
    expect(badges("foreign")[0][1]).not.toContain("amber");
    expect(card("known").querySelector("p")!.className).toContain("line-clamp-3");
    expect(card("foreign").textContent).toContain("featureagentRetry");
    expect(card("none").textContent).toBe("nonemediumfeatureRetryRun");
  });

  it("Retry and Run only set the status and the update time", () => {
    show([task("f", { status: "Failed" }), task("c", { status: "Complete" })]);
    click(by_text(card("f"), "button", "Retry"));
    click(by_text(card("c"), "button", "Run"));
    expect(stored("f")).toEqual({ ...task("f"), status: "Ready", updatedAt: stored("f").updatedAt });
    expect(stored("c").status).toBe("Running");
    expect(stored("f").updatedAt).not.toBe(OLD);
    expect(cardIds("Ready")).toEqual(["f"]);
    expect(cardIds("Running")).toEqual(["c"]);
  });

  it("drags a card by its task id and drops it on any column", () => {
    show([task("t1", { status: "Backlog" }), task("t2", { status: "Ready" })]);
    const written: Record<string, string> = {};
    drag_event("dragstart", { __card: "t1" }, written);
    expect(written).toEqual({ "text/task-id": "t1" });
    expect(card("t1").getAttribute("draggable")).toBe("true");

    expect(drag_event("dragover", { __column: "Complete" }).defaultPrevented).toBe(true);
    dropOn("Complete", { "text/task-id": "t1" });
    expect(stored("t1").status).toBe("Complete");

    // The same column: only the time changes. No task id: nothing at all.
    dropOn("Ready", { "text/task-id": "t2" });
    expect(stored("t2")).toEqual({ ...task("t2", { status: "Ready" }), updatedAt: stored("t2").updatedAt });
    expect(stored("t2").updatedAt).not.toBe(OLD);
    const before = useWorkspaceStore.getState().tasks;
    dropOn("Failed", { "text/plain": "t1" });
    expect(useWorkspaceStore.getState().tasks).toBe(before);
  });
});
