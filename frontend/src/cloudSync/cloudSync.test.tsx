import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { act, by_text, click, render, type_into, type Rendered } from "../testing/testDom";
import {
  cloud_sync_api_key_status,
  cloud_sync_now,
  cloud_sync_status,
  delete_cloud_sync_api_key,
  set_cloud_sync_api_key,
  type ApiKeyStatus,
  type SyncStatus,
} from "../lib/commands";
import { DEFAULT_CLOUD_SYNC_API_BASE, default_settings } from "../store/defaults";
import { project } from "../testing/testFixtures";
import type { Project } from "../lib/records";
import type { AppSettings } from "../store/types";
import { CloudSyncSettingsSection } from "./CloudSyncSettingsSection";
import { INITIAL_CLOUD_SYNC_FIELDS, useCloudSyncStore } from "./cloudSyncStore";
import { last_sync_text, status_facts, toggled_ids } from "./cloudSyncView";

vi.mock("../lib/commands", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../lib/commands")>()),
  cloud_sync_status: vi.fn(),
  cloud_sync_now: vi.fn(),
  cloud_sync_api_key_status: vi.fn(),
  set_cloud_sync_api_key: vi.fn(),
  delete_cloud_sync_api_key: vi.fn(),
}));

const statusOf = (patch: Partial<SyncStatus> = {}): SyncStatus => ({
  pendingChanges: 0,
  lastSyncAt: null,
  lastError: null,
  configured: false,
  keySource: "none",
  ...patch,
});
const KEYCHAIN: ApiKeyStatus = { configured: true, source: "keychain" };
const NONE: ApiKeyStatus = { configured: false, source: "none" };

const settle = () => act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));

beforeEach(() => {
  useCloudSyncStore.setState({ ...INITIAL_CLOUD_SYNC_FIELDS });
  vi.mocked(cloud_sync_status).mockResolvedValue(statusOf());
  vi.mocked(cloud_sync_api_key_status).mockResolvedValue(NONE);
});
afterEach(() => vi.clearAllMocks());

describe("CloudSyncStore", () => {
  it("refresh keeps the old answers when either command fails, and clears its flag", async () => {
    await useCloudSyncStore.getState().refresh();
    expect(useCloudSyncStore.getState()).toMatchObject({ status: statusOf(), keyStatus: NONE, loading: false, error: null });

    vi.mocked(cloud_sync_status).mockRejectedValueOnce(new Error("Database is still initializing"));
    vi.mocked(cloud_sync_api_key_status).mockResolvedValueOnce(KEYCHAIN);
    await useCloudSyncStore.getState().refresh();
    expect(useCloudSyncStore.getState()).toMatchObject({
      status: statusOf(),
      keyStatus: NONE,
      loading: false,
      error: "Database is still initializing",
    });
  });

  it("saveApiKey sends the key as typed, then refreshes; a failure lands in error", async () => {
    vi.mocked(set_cloud_sync_api_key).mockResolvedValue(KEYCHAIN);
    vi.mocked(cloud_sync_api_key_status).mockResolvedValue(KEYCHAIN);
    const saving = useCloudSyncStore.getState().saveApiKey("  k  ");
    expect(useCloudSyncStore.getState().savingKey).toBe(true);
    await saving;
    expect(set_cloud_sync_api_key).toHaveBeenCalledWith("  k  ");
    expect(cloud_sync_status).toHaveBeenCalledTimes(1);
    expect(useCloudSyncStore.getState()).toMatchObject({ keyStatus: KEYCHAIN, savingKey: false, error: null });

    vi.mocked(delete_cloud_sync_api_key).mockRejectedValueOnce("locked");
    await useCloudSyncStore.getState().removeApiKey();
    expect(useCloudSyncStore.getState()).toMatchObject({ keyStatus: KEYCHAIN, savingKey: false, error: "locked" });
  });

  it("syncNow stores the pass's status and the key status", async () => {
    vi.mocked(cloud_sync_now).mockResolvedValue(statusOf({ pendingChanges: 3, configured: true, keySource: "env" }));
    vi.mocked(cloud_sync_api_key_status).mockResolvedValue({ configured: true, source: "env" });
    await useCloudSyncStore.getState().syncNow();
    expect(useCloudSyncStore.getState()).toMatchObject({ syncing: false, error: null, keyStatus: { source: "env" } });
    expect(useCloudSyncStore.getState().status?.pendingChanges).toBe(3);
  });
});

describe("cloud-sync view values", () => {
  it.each([
    [null, statusOf(), true, true, { description: "Ready", tone: "success", label: "Ready" }],
    [null, statusOf(), true, false, { description: "Ready", tone: "neutral", label: "Inactive" }],
    [null, statusOf({ lastError: "HTTP 500 Internal Server Error: x" }), true, true,
      { description: "HTTP 500 Internal Server Error: x", tone: "danger", label: "Ready" }],
    ["Database is still initializing", null, false, false,
      { description: "Database is still initializing", tone: "danger", label: "Inactive" }],
  ] as const)("status row for error %s", (error, status, enabled, configured, expected) => {
    expect(status_facts(error, status, enabled, configured)).toEqual(expected);
  });

  it("toggles an id once and shows a last sync that is no date as its text", () => {
    expect(toggled_ids(undefined, "p1")).toEqual(["p1"]);
    expect(toggled_ids(["p0", "p1"], "p1")).toEqual(["p0"]);
    expect(last_sync_text(null)).toBe("No completed sync yet.");
    expect(last_sync_text("cursor-17")).toBe("cursor-17");
    expect(last_sync_text("2025-03-01T12:00:00Z", "en-GB")).toBe(new Date("2025-03-01T12:00:00Z").toLocaleString("en-GB"));
  });
});

describe("CloudSyncSettingsSection", () => {
  let view: Rendered;
  let settings: AppSettings;
  const setLocalSettings = vi.fn((next: AppSettings) => {
    settings = next;
    rerender();
  });
  let currentProject: Project | null;
  const rerender = () => {
    view?.unmount();
    view = render(<CloudSyncSettingsSection localSettings={settings} setLocalSettings={setLocalSettings} project={currentProject} />);
  };
  const button = (text: string) => by_text(view.container, "button", text) as HTMLButtonElement;
  const keyInput = () => view.container.querySelector<HTMLInputElement>("#brackenholt-api-key")!;
  const toggle = () => view.container.querySelector<HTMLButtonElement>('[aria-label="Toggle cloud sync for active project"]')!;

  beforeEach(() => {
    settings = { ...default_settings(), cloudSyncApiBase: "" };
    currentProject = project("p1", "Demo");
  });
  afterEach(() => view?.unmount());

  it("starts Missing, saves the key as typed, and enables the project in the copy", async () => {
    rerender();
    await settle();
    expect(view.container.textContent).toContain("Missing");
    expect(keyInput().placeholder).toBe("Paste API key");
    expect(keyInput().type).toBe("password");
    expect(view.container.querySelector('label[for="brackenholt-api-key"]')!.textContent).toBe("Brackenholt API key");
    expect(view.container.textContent).toContain(DEFAULT_CLOUD_SYNC_API_BASE);
    expect(button("Sync now").disabled).toBe(true);

    type_into(keyInput(), "   ");
    expect(button("Save").disabled).toBe(true);
    vi.mocked(set_cloud_sync_api_key).mockResolvedValue(KEYCHAIN);
    vi.mocked(cloud_sync_api_key_status).mockResolvedValue(KEYCHAIN);
    type_into(keyInput(), " key-1 ");
    click(button("Save"));
    await settle();
    expect(set_cloud_sync_api_key).toHaveBeenCalledWith(" key-1 ");
    expect(keyInput().value).toBe("");
    expect(keyInput().placeholder).toBe("Replace saved key");
    expect(view.container.textContent).toContain("keychain");

    click(toggle());
    await settle();
    expect(setLocalSettings).toHaveBeenLastCalledWith(expect.objectContaining({ cloudSyncEnabledProjectIds: ["p1"] }));
    expect(toggle().getAttribute("aria-checked")).toBe("true");
    expect(button("Sync now").disabled).toBe(false);
    expect(view.container.textContent).toContain("Ready");
  });

  it("without a project the switch and Sync now are disabled; an env key cannot be removed", async () => {
    currentProject = null;
    vi.mocked(cloud_sync_api_key_status).mockResolvedValue({ configured: true, source: "env" });
    vi.mocked(cloud_sync_status).mockResolvedValue(statusOf({ pendingChanges: 2, lastSyncAt: "cursor-17" }));
    rerender();
    await settle();
    expect(view.container.textContent).toContain("No project open");
    expect(view.container.textContent).toContain("Open a project before enabling cloud sync.");
    expect(toggle().disabled).toBe(true);
    expect(button("Sync now").disabled).toBe(true);
    expect(button("Remove").disabled).toBe(true);
    expect(view.container.textContent).toContain("cursor-17");
    expect(by_text(view.container, "span", "2")).toBeTruthy();
  });

  it("a refresh that fails shows its text on the Status row", async () => {
    vi.mocked(cloud_sync_status).mockRejectedValue(new Error("Database is still initializing"));
    rerender();
    await settle();
    expect(view.container.textContent).toContain("Database is still initializing");
    expect(view.container.textContent).toContain("Inactive");
  });
});
