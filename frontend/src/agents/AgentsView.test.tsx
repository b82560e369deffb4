import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { act, by_text, click, render, type_into, type Rendered } from "../testing/testDom";
import { agent, project, summary } from "../testing/testFixtures";
import type { ProviderAccount } from "../store/types";
import { initial_workspace_fields, useWorkspaceStore } from "../store/workspaceStore";
import { AgentsView } from "./AgentsView";

let view: Rendered;
const editors = () => Array.from(view.container.querySelectorAll<HTMLElement>("li[data-agent-id]"));
const button = (text: string) => by_text(view.container, "button", text) as HTMLButtonElement;
const field = (editor: HTMLElement, label: string) =>
  Array.from(editor.querySelectorAll("label")).find((l) => l.textContent?.startsWith(label))!.querySelector<
    HTMLInputElement & HTMLSelectElement
  >("input, select")!;
const checkbox = (editor: HTMLElement, label: string) =>
  Array.from(editor.querySelectorAll("label")).find((l) => l.textContent === label)!.querySelector("input")!;

function choose(select: HTMLSelectElement, value: string) {
  act(() => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

const accounts: ProviderAccount[] = [
  { id: "claude-a", provider: "claude", label: "Team", env: {}, usageUsed: 30, usageLimit: 100, enabled: true },
  { id: "claude-b", provider: "claude", label: "Spare", env: {}, usageUsed: 0, usageLimit: 0, enabled: true },
];

beforeEach(() => {
  useWorkspaceStore.setState(initial_workspace_fields());
  useWorkspaceStore.getState().openWorkspaceSession(project("p1", "atlas"), summary("atlas"), 2);
  useWorkspaceStore.getState().updateSettings({ providerAccounts: accounts });
  useWorkspaceStore.setState({ view: "agents" });
});
afterEach(() => view?.unmount());

describe("AgentsView", () => {
  it("binds the first enabled agents to the layout's panes, the rest of the panes get shells", () => {
    useWorkspaceStore.getState().setAgents([
      agent("a1", { sessionId: "0199a1b2-0000-4000-8000-00000000000a" }),
      agent("a2"),
      agent("a3"),
    ]);
    view = render(<AgentsView />);
    click(checkbox(editors()[1], "Enabled"));
    click(checkbox(editors()[2], "Enabled"));
    expect(editors()[1].textContent).toContain("disabled");
    click(button("Launch workspace"));

    const state = useWorkspaceStore.getState();
    expect(state.view).toBe("workspace");
    expect(state.panes).toHaveLength(2);
    expect(state.panes.map((p) => p.agentId)).toEqual(["a1", undefined]);
    expect(state.panes[1].title).toBe("Pane 2");
    // The agents view keeps the session, so the tool resumes it.
    expect(state.agents[0]).toMatchObject({ sessionId: "0199a1b2-0000-4000-8000-00000000000a", assignedTerminalPane: state.panes[0].id });
    expect(state.agents[1].assignedTerminalPane).toBeUndefined();
  });

  it("creates three agents when launched with none and lets every agent go", () => {
    view = render(<AgentsView />);
    const before = editors().length;
    for (let i = 0; i < before; i++) click(editors()[0].querySelector<HTMLButtonElement>('button[title="Remove agent"]'));
    expect(useWorkspaceStore.getState().agents).toEqual([]);
    click(button("Launch workspace"));
    const state = useWorkspaceStore.getState();
    expect(state.agents.map((a) => a.name)).toEqual(["Coordinator 1", "Builder 2", "Reviewer 3"]);
    expect(state.panes.map((p) => p.agentId)).toEqual([state.agents[0].id, state.agents[1].id]);
  });

  it("edits an agent through the store, the tool change picking an account of the new kind", () => {
    useWorkspaceStore.getState().setAgents([agent("a1", { sessionId: "s-1" })]);
    view = render(<AgentsView />);
    const editor = () => editors()[0];
    expect(field(editor(), "Account").disabled).toBe(true);

    choose(field(editor(), "CLI"), "claude");
    expect(useWorkspaceStore.getState().agents[0]).toMatchObject({ cliType: "claude", command: "claude", accountId: "claude-b" });
    expect(useWorkspaceStore.getState().agents[0].sessionId).toBeUndefined();
    const options = Array.from(field(editor(), "Account").querySelectorAll("option")).map((o) => o.textContent);
    expect(options).toEqual(["Auto", "Spare (untracked)", "Team (70 left)"]);
    choose(field(editor(), "Account"), "");
    expect("accountId" in useWorkspaceStore.getState().agents[0]).toBe(false);

    type_into(editor().querySelector<HTMLInputElement>('input[aria-label="Agent name"]')!, "Lead");
    type_into(field(editor(), "Max instances"), "12");
    type_into(field(editor(), "Max instances"), "51");
    choose(field(editor(), "Role"), "Scout");
    click(checkbox(editor(), "Auto-approve safe prompts"));
    expect(useWorkspaceStore.getState().agents[0]).toMatchObject({ name: "Lead", maxInstances: 12, role: "Scout", autoApprove: true });

    click(button("Add agent"));
    expect(useWorkspaceStore.getState().agents[1]).toMatchObject({ name: "Builder 2", role: "Builder", enabled: true });
    click(button("Legion - 50"));
    expect(useWorkspaceStore.getState().agents.filter((a) => a.enabled)).toHaveLength(8);
  });
});
