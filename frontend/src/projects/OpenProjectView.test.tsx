import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { act, by_text, click, render, type_into, type Rendered } from "../testing/testDom";
import { install_graphify, open_workspace, pick_project_directory } from "../lib/commands";
import { deferred } from "../testing/testPromise";
import { project, summary } from "../testing/testFixtures";
import { initial_workspace_fields, useWorkspaceStore } from "../store/workspaceStore";
import { apply_mcp_install_event, MCP_SETUP_TEXT, useMcpInstall } from "../store/mcpInstall";
import { GraphifyWarningToast } from "./GraphifyWarningToast";
import { OpenProjectView } from "./OpenProjectView";

vi.mock("../lib/commands", () => ({
  pick_project_directory: vi.fn(),
  open_workspace: vi.fn(),
  install_graphify: vi.fn(),
}));

const openWorkspace = vi.mocked(open_workspace);
const installGraphify = vi.mocked(install_graphify);
const pickDirectory = vi.mocked(pick_project_directory);

// Lets every pending promise chain of the view run to its end.
const settle = () => act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));

let view: Rendered;
const pathInput = () => view.container.querySelector<HTMLInputElement>("input")!;
const submitButton = () => by_text(view.container, "button", "Scan and continue") as HTMLButtonElement;
const errorBox = () => view.container.querySelector('[role="alert"]');
const opened = { project: { ...project("new-id", "app"), path: "/typed/app " }, summary: summary("app") };

beforeEach(() => {
  useWorkspaceStore.setState({ ...initial_workspace_fields(), view: "open" });
  openWorkspace.mockResolvedValue(opened);
  installGraphify.mockResolvedValue("graph built");
  view = render(<OpenProjectView />);
});
afterEach(() => {
  view.unmount();
  vi.resetAllMocks();
});

describe("OpenProjectView", () => {
  it("opens the typed path as typed and hands the project to the store's layout view", async () => {
    expect(submitButton().disabled).toBe(true);
    expect(view.container.querySelector('[data-done="true"]')).toBeNull();
    type_into(pathInput(), "/typed/app ");
    expect(submitButton().disabled).toBe(false);
    expect(view.container.querySelector('[data-done="true"]')?.textContent).toBe("Choose folder");
    expect(pathInput().getAttribute("spellcheck")).toBe("false");

    click(submitButton());
    await settle();

    expect(openWorkspace.mock.calls).toEqual([["/typed/app "]]);
    expect(installGraphify).not.toHaveBeenCalled();
    const state = useWorkspaceStore.getState();
    expect(state.view).toBe("layout");
    expect(state.project).toEqual(opened.project);
    expect(state.projectSummary).toEqual(opened.summary);
    expect(state.workspaceHistory.map((e) => e.project.id)).toEqual(["new-id"]);
    expect(state.layoutCount).toBe(4);
    expect(state.agents).toHaveLength(6);
  });

  it("is busy with a spinner and takes no second click until the open answers", async () => {
    const pending = deferred<typeof opened>();
    openWorkspace.mockReturnValue(pending.promise);
    type_into(pathInput(), "/typed/app");
    click(submitButton());
    expect(submitButton().disabled).toBe(true);
    expect(submitButton().querySelector(".animate-spin")).not.toBeNull();
    click(submitButton());
    expect(openWorkspace).toHaveBeenCalledTimes(1);

    pending.resolve(opened);
    await settle();
    expect(useWorkspaceStore.getState().view).toBe("layout");
  });

  it("says what it does while the open waits for the MCP server's install, for that open only", async () => {
    const pending = deferred<typeof opened>();
    openWorkspace.mockReturnValue(pending.promise);
    type_into(pathInput(), "/typed/app");
    click(submitButton());
    const status = () => view.container.querySelector('[role="status"]')?.textContent ?? null;
    expect(status()).toBeNull();
    act(() => apply_mcp_install_event({ projectPath: "/elsewhere", status: "installing", message: null }));
    expect(status()).toBeNull();
    act(() => apply_mcp_install_event({ projectPath: "/typed/app", status: "installing", message: null }));
    expect(status()).toBe(MCP_SETUP_TEXT);
    // One turning icon for the wait, the button's.
    expect(view.container.querySelectorAll(".animate-spin")).toHaveLength(1);
    expect(submitButton().querySelector(".animate-spin")).not.toBeNull();

    pending.resolve(opened);
    await settle();
    expect(useMcpInstall.getState().installing["/typed/app"]).toBeUndefined();
  });

  it.each([
    ["a back-end error text", "Directory does not exist", "Directory does not exist"],
    ["a refusal of the call layer", new Error("desktop runtime is required"), "desktop runtime is required"],
  ])("shows %s under the form, keeps the path and leaves the store alone", async (_, failure, shown) => {
    openWorkspace.mockRejectedValue(failure);
    type_into(pathInput(), "/missing");
    click(submitButton());
    await settle();

    expect(errorBox()?.textContent).toBe(shown);
    expect(pathInput().value).toBe("/missing");
    expect(submitButton().disabled).toBe(false);
    expect(submitButton().querySelector(".animate-spin")).toBeNull();
    expect(useWorkspaceStore.getState().view).toBe("open");
    expect(useWorkspaceStore.getState().workspaceHistory).toEqual([]);
  });

  it("clears the error when the next try starts", async () => {
    openWorkspace.mockRejectedValueOnce("Directory does not exist");
    type_into(pathInput(), "/missing");
    click(submitButton());
    await settle();
    expect(errorBox()).not.toBeNull();

    openWorkspace.mockReturnValue(deferred<typeof opened>().promise);
    click(submitButton());
    expect(errorBox()).toBeNull();
  });

  it("sets graphify up in the opened project's folder before the store gets it, when the setting is on", async () => {
    useWorkspaceStore.getState().updateSettings({ autoInstallGraphify: true });
    const order: string[] = [];
    openWorkspace.mockImplementation(async () => {
      order.push("open");
      return opened;
    });
    installGraphify.mockImplementation(async () => {
      order.push(`graphify ${useWorkspaceStore.getState().view}`);
      return "";
    });
    type_into(pathInput(), "/typed/app");
    click(submitButton());
    await settle();

    expect(installGraphify.mock.calls).toEqual([["/typed/app "]]);
    expect(order).toEqual(["open", "graphify open"]);
    expect(useWorkspaceStore.getState().view).toBe("layout");
    expect(errorBox()).toBeNull();
  });

  it("opens the project and shows the whole warning when graphify's tool did not run", async () => {
    const notRun = "Graphify instructions were installed, but the graph command could not run: No such file or directory";
    useWorkspaceStore.getState().updateSettings({ autoInstallGraphify: true });
    installGraphify.mockResolvedValue(notRun);
    const toast = render(<GraphifyWarningToast />);
    type_into(pathInput(), "/typed/app");
    click(submitButton());
    await settle();

    expect(useWorkspaceStore.getState().view).toBe("layout");
    const warning = toast.container.querySelector('[role="alert"]');
    expect(warning?.getAttribute("data-tone")).toBe("warning");
    expect(warning?.textContent).toBe(notRun);
    click(toast.container.querySelector<HTMLButtonElement>('button[aria-label="Dismiss"]')!);
    expect(toast.container.querySelector('[role="alert"]')).toBeNull();

    // A set-up whose tool ran shows nothing.
    installGraphify.mockResolvedValue("graph built");
    useWorkspaceStore.setState({ view: "open" });
    click(submitButton());
    await settle();
    expect(toast.container.querySelector('[role="alert"]')).toBeNull();
    toast.unmount();
  });

  it("stays on the screen with graphify's error when its set-up fails", async () => {
    useWorkspaceStore.getState().updateSettings({ autoInstallGraphify: true });
    installGraphify.mockRejectedValue("Permission denied");
    type_into(pathInput(), "/typed/app");
    click(submitButton());
    await settle();

    expect(errorBox()?.textContent).toBe("Permission denied");
    expect(useWorkspaceStore.getState().view).toBe("open");
    expect(useWorkspaceStore.getState().project).toBeNull();
    expect(submitButton().disabled).toBe(false);
  });

  it.each([
    ["a chosen folder replaces the text", async () => "/picked/folder", "/picked/folder"],
    ["a cancelled picker leaves it", async () => null, "/typed"],
    ["a failing picker leaves it and shows nothing", async () => Promise.reject("no display"), "/typed"],
  ])("Browse: %s", async (_, answer, expected) => {
    pickDirectory.mockImplementation(answer as () => Promise<string | null>);
    type_into(pathInput(), "/typed");
    click(by_text(view.container, "button", "Browse"));
    await settle();

    expect(pathInput().value).toBe(expected);
    expect(errorBox()).toBeNull();
    expect(openWorkspace).not.toHaveBeenCalled();
  });
});
