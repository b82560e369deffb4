import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  readSidebarShown,
  readSidePanelOpen,
  readSidePanelTab,
  readSidePanelWidth,
  readThemesToastDismissed,
  writeSidebarShown,
  writeSidePanelOpen,
  writeSidePanelTab,
  writeSidePanelWidth,
  writeThemesToastDismissed,
} from "./layoutPrefs";

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("frame preferences in local storage", () => {
  it("gives the defaults when nothing is stored", () => {
    expect(readSidebarShown()).toBe(true);
    expect(readSidePanelOpen()).toBe(false);
    expect(readSidePanelTab()).toBe("vellin");
    expect(readSidePanelWidth()).toBe(420);
    expect(readThemesToastDismissed()).toBe(false);
  });

  it.each([
    ["ovl-sidebar-collapsed", "1", readSidebarShown, false],
    ["ovl-sidebar-collapsed", "0", readSidebarShown, true],
    ["ovl-sidebar-collapsed", "true", readSidebarShown, true],
    ["ovl-side-panel-open", "1", readSidePanelOpen, true],
    ["ovl-side-panel-open", "yes", readSidePanelOpen, false],
    ["ovl-side-panel-view", "browser", readSidePanelTab, "browser"],
    ["ovl-side-panel-view", "skills", readSidePanelTab, "skills"],
    ["ovl-side-panel-view", "terminal", readSidePanelTab, "vellin"],
    ["ovl-side-panel-width", "900", readSidePanelWidth, 900],
    ["ovl-side-panel-width", "320", readSidePanelWidth, 320],
    ["ovl-side-panel-width", "250", readSidePanelWidth, 420],
    ["ovl-side-panel-width", "wide", readSidePanelWidth, 420],
    ["ovl-side-panel-width", "500px", readSidePanelWidth, 420],
    ["ovl-side-panel-width", "", readSidePanelWidth, 420],
    ["ovl-side-panel-width", "Infinity", readSidePanelWidth, 420],
    ["ovl-themes-toast-dismissed", "1", readThemesToastDismissed, true],
    ["ovl-themes-toast-dismissed", "0", readThemesToastDismissed, false],
  ] as const)("%s = %j reads as %j", (key, stored, read, expected) => {
    localStorage.setItem(key, stored);
    expect(read()).toBe(expected);
  });

  it("writes the texts the frame reads back", () => {
    writeSidebarShown(false);
    writeSidePanelOpen(true);
    writeSidePanelTab("editor");
    writeSidePanelWidth(512.5);
    writeThemesToastDismissed();
    expect({ ...localStorage }).toEqual({
      "ovl-sidebar-collapsed": "1",
      "ovl-side-panel-open": "1",
      "ovl-side-panel-view": "editor",
      "ovl-side-panel-width": "512.5",
      "ovl-themes-toast-dismissed": "1",
    });
    writeSidebarShown(true);
    writeSidePanelOpen(false);
    expect(localStorage.getItem("ovl-sidebar-collapsed")).toBe("0");
    expect(localStorage.getItem("ovl-side-panel-open")).toBe("0");
    expect(readSidePanelWidth()).toBe(512.5);
  });

  it("falls back to the defaults when storage fails and ignores failing writes", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    expect(readSidebarShown()).toBe(true);
    expect(readSidePanelWidth()).toBe(420);
    expect(() => writeSidePanelOpen(true)).not.toThrow();
  });
});
