import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { act, by_text, click, render, type_into, type Rendered } from "../testing/testDom";
import {
  delete_provider_account_secrets,
  get_provider_account_secrets,
  get_settings,
  install_graphify,
  set_provider_account_secrets,
  update_settings,
} from "../lib/commands";
import { start_workspace_persistence } from "../store/persistence";
import { WORKSPACE_STATE_KEY } from "../store/workspaceDocument";
import { agent, project } from "../testing/testFixtures";
import type { AppSettings } from "../store/types";
import { initial_workspace_fields, useWorkspaceStore } from "../store/workspaceStore";
import { SettingsPage } from "./SettingsPage";

vi.mock("../lib/commands", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../lib/commands")>()),
  update_settings: vi.fn(),
  get_settings: vi.fn(),
  set_provider_account_secrets: vi.fn(),
  get_provider_account_secrets: vi.fn(),
  delete_provider_account_secrets: vi.fn(),
  install_graphify: vi.fn(),
}));

const updateSettings = vi.mocked(update_settings);
const SECRET = "sk-settings-page-secret";

let view: Rendered;
const button = (text: string) => by_text(view.container, "button", text) as HTMLButtonElement;
const saveButton = () => button("Save changes");
const navEntries = () => Array.from(view.container.querySelectorAll<HTMLButtonElement>("nav button"));
const openSection = (label: string) => click(by_text(view.container, "nav button", label));
const fontSize = () => view.container.querySelector('[aria-label="Terminal text size"] [data-value]')!.textContent;
const message = () => view.container.querySelector("[data-tone]");
const settle = () => act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));

async function until(check: () => boolean, what: string) {
  for (let i = 0; i < 100 && !check(); i++) await act(async () => await new Promise((r) => setTimeout(r, 20)));
  if (!check()) throw new Error(`never: ${what}`);
}

beforeEach(() => {
  useWorkspaceStore.setState(initial_workspace_fields());
  useWorkspaceStore.setState({ view: "settings" });
  updateSettings.mockResolvedValue(null);
  vi.mocked(get_settings).mockResolvedValue({});
  vi.mocked(set_provider_account_secrets).mockResolvedValue(null);
  vi.mocked(get_provider_account_secrets).mockResolvedValue(null);
  vi.mocked(delete_provider_account_secrets).mockResolvedValue(null);
});
afterEach(() => {
  view?.unmount();
  vi.clearAllMocks();
});

describe("SettingsPage working copy", () => {
  it("opens clean on Appearance with the nine sections, and a value changed back stays clean", () => {
    view = render(<SettingsPage />);
    expect(navEntries().map((b) => b.textContent)).toEqual([
      "Appearance",
      "Shortcuts",
      "Notifications",
      "Terminal Behavior",
      "API Keys",
      "Cloud Sync",
      "Vellin",
      "MCP Servers",
      "Skill Sync",
    ]);
    expect(navEntries()[0].getAttribute("aria-current")).toBe("page");
    expect(message()).toBeNull();
    expect(saveButton().disabled).toBe(true);

    click(button("+"));
    expect(fontSize()).toBe("12");
    expect(saveButton().disabled).toBe(false);
    click(button("\u2212"));
    expect(saveButton().disabled).toBe(true);
    for (let i = 0; i < 5; i++) click(button("\u2212"));
    expect(fontSize()).toBe("9");
    click(button("Reset"));
    expect(fontSize()).toBe("11");
  });

  it("is replaced by the store's settings whenever they change, dropping unsaved edits", () => {
    view = render(<SettingsPage />);
    click(button("+"));
    click(button("+"));
    expect(fontSize()).toBe("13");
    // Switching sections keeps the copy.
    openSection("MCP Servers");
    openSection("Appearance");
    expect(fontSize()).toBe("13");

    act(() => useWorkspaceStore.getState().updateSettings({ terminalFontSize: 15 }));
    expect(fontSize()).toBe("15");
    expect(saveButton().disabled).toBe(true);

    click(button("+"));
    openSection("API Keys");
    click(button("Codex"));
    openSection("Appearance");
    expect(fontSize()).toBe("15");
    expect(saveButton().disabled).toBe(true);
    expect(useWorkspaceStore.getState().settings.providerAccounts.map((a) => a.label)).toEqual([
      "Codex Primary",
      "Claude Primary",
      "Codex Account 2",
    ]);
  });

  it("mounts the sections of other parts and leaves the ones still to come empty", () => {
    useWorkspaceStore.setState({ project: project("p1") });
    view = render(<SettingsPage />);
    openSection("Terminal Behavior");
    expect(view.container.textContent).toContain("Terminal behavior");
    openSection("MCP Servers");
    expect(view.container.textContent).toContain("One config file, fanned out to every coding agent.");
    openSection("Cloud Sync");
    expect(view.container.textContent).toContain("Connect this workspace to QuillMCP for remote project and task access.");
    click(button("Close"));
    expect(useWorkspaceStore.getState().view).toBe("workspace");
  });
});

describe("SettingsPage save", () => {
  const keys = (calls: unknown[][]) => calls.map((c) => c[0]);

  it.each<[string, (key: string) => Promise<null>, string, string]>([
    ["every write stored", () => Promise.resolve(null), "success", "Settings saved."],
    [
      "one write failing",
      (key) => (key === "terminalFontSize" ? Promise.reject("disk full") : Promise.resolve(null)),
      "error",
      "Could not save terminalFontSize: disk full",
    ],
    [
      "every write refused",
      () => Promise.reject(new Error("Database is still initializing")),
      "error",
      "Could not save 12 settings: Database is still initializing",
    ],
  ])("%s", async (_, write, tone, text) => {
    // A key that a restored document brought in is written like the others.
    useWorkspaceStore.getState().updateSettings({ extraFromDocument: 7 } as Partial<AppSettings>);
    updateSettings.mockImplementation(write);
    view = render(<SettingsPage />);
    click(button("+"));
    click(saveButton());
    expect(saveButton().disabled).toBe(true);
    await settle();

    expect(message()?.getAttribute("data-tone")).toBe(tone);
    expect(message()?.textContent).toBe(text);
    expect(useWorkspaceStore.getState().settings.terminalFontSize).toBe(12);
    expect(saveButton().disabled).toBe(true);
    expect(keys(updateSettings.mock.calls)).toEqual([
      "maxParallelAgents",
      "defaultShell",
      "requireDangerousConfirmation",
      "autoApprove",
      "autoInstallGraphify",
      "autoApplyEnabledSkills",
      "enabledSkillPaths",
      "terminalFontSize",
      "providerAccounts",
      "cloudSyncEnabledProjectIds",
      "cloudSyncApiBase",
      "extraFromDocument",
    ]);
    expect(updateSettings.mock.calls.find((c) => c[0] === "terminalFontSize")![1]).toBe(12);
  });

  it("shows a graphify set-up whose tool did not run as a warning with its whole text", async () => {
    const notRun = "Graphify instructions were installed, but the graph command could not run: No such file or directory";
    vi.mocked(install_graphify).mockResolvedValue(notRun);
    useWorkspaceStore.setState({ project: project("p1", "app") });
    view = render(<SettingsPage />);
    openSection("Terminal Behavior");
    click(button("Install in workspace"));
    await settle();
    expect(message()?.getAttribute("data-tone")).toBe("warning");
    expect(message()?.getAttribute("role")).toBe("alert");
    expect(message()?.textContent).toBe(notRun);
    expect(message()?.querySelector(".truncate")).toBeNull();
  });

  it("splits NAME=value given to a variable's name into name and masked value, one row per pasted line", () => {
    view = render(<SettingsPage />);
    openSection("API Keys");
    const block = () => view.container.querySelector<HTMLElement>('[data-account-id="codex-primary"]')!;
    const names = () => Array.from(block().querySelectorAll<HTMLInputElement>('input[aria-label="Variable name"]'));
    const values = () => Array.from(block().querySelectorAll<HTMLInputElement>('input[aria-label="Variable value"]'));
    const env = () => useWorkspaceStore.getState().settings.providerAccounts[0].env;

    type_into(names()[0], "OPENAI_API_KEY=sk-abc");
    expect([names()[0].value, values()[0].value]).toEqual(["OPENAI_API_KEY", "sk-abc"]);
    expect(env()).toEqual({ OPENAI_API_KEY: "sk-abc" });

    const paste = new Event("paste", { bubbles: true, cancelable: true });
    Object.defineProperty(paste, "clipboardData", { value: { getData: () => "CODEX_HOME=/c\nOPENAI_BASE_URL=https://x/v1=2" } });
    names()[0].setSelectionRange(0, names()[0].value.length);  // pasted over the whole name
    act(() => {
      names()[0].dispatchEvent(paste);
    });
    expect(paste.defaultPrevented).toBe(true);
    expect(names().map((field) => field.value)).toEqual(["CODEX_HOME", "OPENAI_BASE_URL"]);
    expect(values().map((field) => field.type)).toEqual(["password", "password"]);
    expect(env()).toEqual({ CODEX_HOME: "/c", OPENAI_BASE_URL: "https://x/v1=2" });
    expect(view.container.textContent).not.toContain("sk-abc");
  });

  it("splits NAME=value typed key by key with no pause, the keys after \"=\" going into the value", () => {
    view = render(<SettingsPage />);
    openSection("API Keys");
    const block = () => view.container.querySelector<HTMLElement>('[data-account-id="codex-primary"]')!;
    const name = () => block().querySelector<HTMLInputElement>('input[aria-label="Variable name"]')!;
    const value = () => block().querySelector<HTMLInputElement>('input[aria-label="Variable value"]')!;
    // Each key lands in whatever field has the focus then, as a keyboard's would; no frame is
    // drawn between keys.
    const typeKey = (key: string) => {
      const field = document.activeElement as HTMLInputElement;
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      const at = field.selectionStart ?? field.value.length;
      act(() => {
        setter.call(field, field.value.slice(0, at) + key + field.value.slice(field.selectionEnd ?? at));
        field.dispatchEvent(new Event("input", { bubbles: true }));
      });
    };
    name().focus();
    for (const key of "OPENAI_API_KEY=sk-fast") typeKey(key);
    expect([name().value, value().value]).toEqual(["OPENAI_API_KEY", "sk-fast"]);
    expect(useWorkspaceStore.getState().settings.providerAccounts[0].env).toEqual({ OPENAI_API_KEY: "sk-fast" });
  });

  it("keeps provider-account values out of every settings row and in the credential store", async () => {
    useWorkspaceStore.setState({ agents: [agent("a1", { accountId: "codex-primary" })] });
    const stop = start_workspace_persistence();
    try {
      await settle();
      view = render(<SettingsPage />);
      openSection("API Keys");
      const block = () => view.container.querySelector<HTMLElement>('[data-account-id="codex-primary"]')!;
      const nameField = () => block().querySelector<HTMLInputElement>('input[aria-label="Variable name"]')!;
      const valueField = () => block().querySelector<HTMLInputElement>('input[aria-label="Variable value"]')!;
      expect(valueField().type).toBe("password");
      expect(nameField().placeholder).toBe("CODEX_HOME");

      type_into(nameField(), "OPENAI_API_KEY");
      for (let i = 1; i <= SECRET.length; i++) type_into(valueField(), SECRET.slice(0, i));
      expect(valueField().value).toBe(SECRET);
      expect(useWorkspaceStore.getState().settings.providerAccounts[0].env).toEqual({ OPENAI_API_KEY: SECRET });
      // Nothing on the page shows the value.
      expect(view.container.textContent).not.toContain(SECRET);

      await until(() => vi.mocked(set_provider_account_secrets).mock.calls.length > 0, "secrets written");
      expect(vi.mocked(set_provider_account_secrets).mock.calls.at(-1)).toEqual(["codex-primary", { OPENAI_API_KEY: SECRET }]);

      openSection("Appearance");
      click(button("+"));
      click(saveButton());
      await settle();
      expect(message()?.textContent).toBe("Settings saved.");
      const row = updateSettings.mock.calls.find((c) => c[0] === "providerAccounts")![1] as Array<{ env: unknown }>;
      expect(row[0].env).toEqual({ OPENAI_API_KEY: "" });

      openSection("API Keys");
      const revoke = Array.from(block().querySelectorAll("button")).find((b) => b.textContent === "Revoke")!;
      click(revoke);
      expect(useWorkspaceStore.getState().agents[0].accountId).toBeUndefined();
      await until(() => vi.mocked(delete_provider_account_secrets).mock.calls.length > 0, "entry deleted");
      expect(vi.mocked(delete_provider_account_secrets)).toHaveBeenCalledWith("codex-primary");
      await until(() => keys(updateSettings.mock.calls).filter((k) => k === WORKSPACE_STATE_KEY).length >= 2, "saved");
      // The settings rows never carry it; the stored document only while its write was on its way.
      const documents = updateSettings.mock.calls.filter((c) => c[0] === WORKSPACE_STATE_KEY);
      expect(JSON.stringify(updateSettings.mock.calls.filter((c) => c[0] !== WORKSPACE_STATE_KEY))).not.toContain(SECRET);
      expect(JSON.stringify(documents.at(-1))).not.toContain(SECRET);
    } finally {
      stop();
    }
  });
});
