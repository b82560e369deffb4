import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { act, by_text, click, render, type_into } from "../testing/testDom";
import { install_graphify } from "../lib/commands";
import { default_settings } from "../store/defaults";
import { project } from "../testing/testFixtures";
import type { Project } from "../lib/records";
import type { AppSettings } from "../store/types";
import { parse_max_parallel_agents, TerminalBehaviorSettingsSection } from "./TerminalBehaviorSettingsSection";

vi.mock("../lib/commands", () => ({ install_graphify: vi.fn() }));
const installGraphify = vi.mocked(install_graphify);

// Stands in for the settings page: it owns the working copy, the install flag and the message.
function mount({ open = project("p1", "app") as Project | null, installing = false } = {}) {
  const log: string[] = [];
  const copies: AppSettings[] = [];
  let show: (shown: boolean) => void = () => {};
  function Page() {
    const [localSettings, setLocal] = useState(default_settings);
    const [installingGraphify, setInstalling] = useState(installing);
    const [shown, setShown] = useState(true);
    show = setShown;
    if (!shown) return null;
    return (
      <TerminalBehaviorSettingsSection
        localSettings={localSettings}
        setLocalSettings={(next) => {
          copies.push(next);
          setLocal(next);
        }}
        installingGraphify={installingGraphify}
        setInstallingGraphify={(flag) => {
          log.push(`installing ${flag}`);
          setInstalling(flag);
        }}
        setMessage={(message) => {
          log.push(`message ${message ? `${message.tone}: ${message.text}` : "cleared"}`);
        }}
        project={open}
      />
    );
  }
  const rendered = render(<Page />);
  return { rendered, log, copies, show: (shown: boolean) => act(() => show(shown)) };
}

const settle = () => act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));
const switchNamed = (root: HTMLElement, name: string) => root.querySelector<HTMLButtonElement>(`[role="switch"][aria-label="${name}"]`)!;
const installButton = (root: HTMLElement) => by_text(root, "button", "Install in workspace") as HTMLButtonElement;

let page: ReturnType<typeof mount> | undefined;
afterEach(() => {
  page?.rendered.unmount();
  page = undefined;
  vi.resetAllMocks();
});

describe("TerminalBehaviorSettingsSection", () => {
  it("keeps the three input switches to itself, on again each time it is shown", () => {
    page = mount();
    const root = page.rendered.container;
    const names = ["Toggle Shift+Enter newline", "Toggle AI-generated terminal titles", "Toggle restore terminal history"];
    for (const name of names) expect(switchNamed(root, name).getAttribute("aria-checked")).toBe("true");
    click(switchNamed(root, names[1]));
    expect(names.map((n) => switchNamed(root, n).getAttribute("aria-checked"))).toEqual(["true", "false", "true"]);
    expect(page.copies).toEqual([]);

    page.show(false);
    page.show(true);
    expect(switchNamed(root, names[1]).getAttribute("aria-checked")).toBe("true");
  });

  it("flips autoInstallGraphify in the whole working copy", () => {
    page = mount();
    const toggle = switchNamed(page.rendered.container, "Toggle auto graphify");
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    click(toggle);
    expect(page.copies).toEqual([{ ...default_settings(), autoInstallGraphify: true }]);
    expect(toggle.getAttribute("aria-checked")).toBe("true");
  });

  it("chooses one default shell and marks it", () => {
    page = mount();
    const root = page.rendered.container;
    const radios = () => Array.from(root.querySelectorAll<HTMLElement>('[role="radio"]'));
    expect(radios().map((r) => r.textContent)).toEqual([
      "System DefaultAutomatically selects the best available shell.",
      "Powershell",
      "Cmd",
      "Bash",
      "Zsh",
    ]);
    const checked = () => radios().filter((r) => r.getAttribute("aria-checked") === "true").map((r) => r.textContent);
    expect(checked()).toEqual([expect.stringMatching(/^System Default/)]);
    click(by_text(root, "button", "Bash"));
    expect(page.copies.at(-1)?.defaultShell).toBe("bash");
    expect(checked()).toEqual(["Bash"]);
    click(radios()[0]);
    expect(page.copies.at(-1)).toEqual(default_settings());
  });

  it.each([
    ["7", 7],
    ["1", 1],
    ["", null],
    ["0", null],
    ["-3", null],
    ["2.5", null],
    ["abc", null],
  ])("max parallel agents %j is stored as %j", (text, value) => {
    expect(parse_max_parallel_agents(text)).toBe(value);
  });

  it("writes the typed ceiling as a number and keeps a cleared field out of the copy", () => {
    page = mount();
    const field = page.rendered.container.querySelector<HTMLInputElement>('input[aria-label="Max parallel agents"]')!;
    expect(field.value).toBe("5");
    type_into(field, "");
    expect(page.copies).toEqual([]);
    expect(field.value).toBe("");
    type_into(field, "8");
    expect(page.copies).toEqual([{ ...default_settings(), maxParallelAgents: 8 }]);
  });

  it.each([
    ["no project is open", { open: null }],
    ["an install is running", { installing: true }],
  ])("disables Install in workspace while %s", (_, options) => {
    page = mount(options);
    const button = installButton(page.rendered.container);
    expect(button.disabled).toBe(true);
    click(button);
    expect(installGraphify).not.toHaveBeenCalled();
  });

  it.each([
    ["the answer's text", async () => "Graph built: 12 nodes", "message success: Graph built: 12 nodes"],
    ["Graphify installed. for an empty answer", async () => "", "message success: Graphify installed."],
    ["the error text", async () => Promise.reject("Project path is not a directory"), "message error: Project path is not a directory"],
    [
      "a tool that did not run as a warning",
      async () => "Graphify instructions were installed, but the graph command could not run: No such file or directory",
      "message warning: Graphify instructions were installed, but the graph command could not run: No such file or directory",
    ],
  ])("reports %s through the page message", async (_, answer, reported) => {
    installGraphify.mockImplementation(answer);
    page = mount();
    const root = page.rendered.container;
    click(installButton(root));
    expect(installButton(root).disabled).toBe(true);
    expect(installButton(root).querySelector(".animate-spin")).not.toBeNull();
    await settle();

    expect(installGraphify.mock.calls).toEqual([["/work/app"]]);
    expect(page.log).toEqual(["installing true", "message cleared", reported, "installing false"]);
    expect(installButton(root).disabled).toBe(false);
  });
});
